#include "servicerequest.h"

#include "picturedecoder.h"

using nlohmann::json;

json parseRequestFrame(const QByteArray &utf8)
{
    return json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
}

std::optional<QString> requestProblem(const json &value)
{
    if (!value.is_object())
        return QStringLiteral("the request is not a JSON object");
    const auto field = [&value](const char *name) -> const json * {
        const auto it = value.find(name);
        return it == value.end() ? nullptr : &*it;
    };
    const json *prompt = field("prompt");
    if (!prompt || !prompt->is_string())
        return QStringLiteral("\"prompt\" must be a string");
    const json *imageUrl = field("image_url");
    if (!imageUrl || !imageUrl->is_string())
        return QStringLiteral("\"image_url\" must be a string");
    if (!QString::fromStdString(imageUrl->get<std::string>())
             .startsWith(QLatin1String("data:image/")))
        return QStringLiteral("\"image_url\" must be an image data URL");
    const json *seed = field("seed");
    if (seed && !seed->is_number_integer())
        return QStringLiteral("\"seed\" must be an integer");
    const json *syncMode = field("sync_mode");
    if (syncMode && !syncMode->is_boolean())
        return QStringLiteral("\"sync_mode\" must be a boolean");
    const json *strength = field("strength");
    if (strength &&
        (!strength->is_number() || strength->get<double>() < 0 || strength->get<double>() > 1))
        return QStringLiteral("\"strength\" must be a number from 0 to 1");
    return std::nullopt;
}

std::variant<QImage, QString> decodeSketch(const std::string &url)
{
    const std::string::size_type comma = url.find(',');
    if (comma == std::string::npos || url.compare(0, 5, "data:") != 0 ||
        url.substr(0, comma).find(";base64") == std::string::npos)
        return QStringLiteral("\"image_url\" must be a base64 data URL");
    const QByteArray bytes = QByteArray::fromBase64(
        QByteArray::fromRawData(url.data() + comma + 1, qsizetype(url.size() - comma - 1)));
    QString error;
    std::optional<QImage> image = decodePicture(bytes, &error, kMaxSketchSide);
    if (!image)
        return QStringLiteral("the image cannot be decoded: ") + error;
    return *std::move(image);
}

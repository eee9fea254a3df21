#include "servicerequest.h"

#include "jsonparse.h"
#include "picturedecoder.h"

using nlohmann::json;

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
    if (imageUrl->get_ref<const std::string &>().compare(0, 11, "data:image/") != 0)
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

std::variant<QByteArray, QString> sketchBytes(const std::string &url)
{
    const std::string::size_type comma = url.find(',');
    if (comma == std::string::npos || url.compare(0, 5, "data:") != 0 ||
        url.substr(0, comma).find(";base64") == std::string::npos)
        return QStringLiteral("\"image_url\" must be a base64 data URL");
    return QByteArray::fromBase64(
        QByteArray::fromRawData(url.data() + comma + 1, qsizetype(url.size() - comma - 1)));
}

namespace {

RequestRefusal refusal(const char *code, const QString &reason)
{
    return RequestRefusal{QString::fromLatin1(code), reason};
}

std::variant<EngineRequest, RequestRefusal> requestOf(std::optional<json> value,
                                                      const QString &error)
{
    if (!value)
        return refusal("invalid_request",
                       QStringLiteral("the request is not a flat JSON object: ") + error);
    if (const auto problem = requestProblem(*value))
        return refusal("invalid_request", *problem);
    auto bytes = sketchBytes((*value)["image_url"].get_ref<const std::string &>());
    if (const auto *problem = std::get_if<QString>(&bytes))
        return refusal("invalid_request", *problem);
    EngineRequest request;
    request.sketch = std::get<QByteArray>(std::move(bytes));
    request.prompt = QString::fromStdString((*value)["prompt"].get<std::string>());
    request.seed = value->value("seed", qint64(0));
    request.strength = value->value("strength", 0.5);
    // Only JPEG and PNG are ever decoded, whatever type the URL claims.
    const std::optional<PictureFormat> format = pictureFormat(request.sketch);
    if (!format)
        return refusal("invalid_image",
                       QStringLiteral("the image cannot be decoded: not a JPEG or PNG picture"));
    request.format = *format;
    return request;
}

// Depth 1: the request's members are plain values.
constexpr JsonLimits kRequestLimits{1, kMaxRequestValues};

} // namespace

std::variant<EngineRequest, RequestRefusal> readRequest(QString text)
{
    QString error;
    std::optional<json> value = parseJsonLimited(QStringView(text), kRequestLimits, &error);
    text = QString();
    return requestOf(std::move(value), error);
}

std::variant<EngineRequest, RequestRefusal> readRequest(const QByteArray &utf8)
{
    QString error;
    std::optional<json> value = parseJsonLimited(utf8, kRequestLimits, &error);
    return requestOf(std::move(value), error);
}

std::variant<QImage, RequestRefusal> decodeSketch(EngineRequest &request)
{
    QString error;
    std::optional<QImage> image = decodePicture(request.sketch, &error, kMaxSketchSide);
    if (!image)
        return refusal("invalid_image", QStringLiteral("the image cannot be decoded: ") + error);
    request.size = image->size();
    return *std::move(image);
}

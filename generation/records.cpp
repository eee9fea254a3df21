#include "records.h"

#include "genericvalue.h"

using nlohmann::json;

QString jpegDataUrl(const QByteArray &jpeg)
{
    static const QLatin1String prefix("data:image/jpeg;base64,");
    const QByteArray base64 = jpeg.toBase64(QByteArray::Base64Encoding);
    QString url;
    url.reserve(prefix.size() + base64.size());
    url += prefix;
    url += QLatin1String(base64);
    return url;
}

json toJson(const LcmInput &input)
{
    json object = json::object();
    object["prompt"] = input.prompt.toStdString();
    object["image_url"] = input.imageUrl.toStdString();
    object["seed"] = input.seed;
    object["sync_mode"] = input.syncMode;
    object["strength"] = input.strength;
    return object;
}

QByteArray encodeJson(const LcmInput &input)
{
    // QString always converts to valid UTF-8 (lone surrogates become U+FFFD), so dump()
    // cannot throw here; non-finite strengths would print as null, which the app never sets.
    const std::string text = toJson(input).dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

namespace {

RealtimeError decodeError(const QString &message)
{
    return RealtimeError::other(RealtimeError::Kind::Decode, message);
}

bool integerMember(const json &object, const char *key, qint64 &out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return false;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<json::number_integer_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<json::number_unsigned_t>();
        if (value > json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(value);
        return true;
    }
    return false;
}

} // namespace

Outcome<LcmResponse> decodeLcmResponse(const json &value)
{
    if (!value.is_object())
        return decodeError(QStringLiteral("the result is not a map"));
    const auto images = value.find("images");
    if (images == value.end())
        return decodeError(QStringLiteral("the result has no \"images\""));
    if (!images->is_array())
        return decodeError(QStringLiteral("\"images\" is not an array"));

    LcmResponse response;
    response.images.reserve(images->size());
    std::size_t index = 0;
    for (const json &element : *images) {
        if (!element.is_object())
            return decodeError(QStringLiteral("image %1 is not a map").arg(index));
        const auto url = element.find("url");
        if (url == element.end() || !url->is_string())
            return decodeError(QStringLiteral("image %1 has no text \"url\"").arg(index));
        LcmImage image;
        image.url = QString::fromStdString(url->get_ref<const std::string &>());
        if (!integerMember(element, "width", image.width))
            return decodeError(QStringLiteral("image %1 has no integer \"width\"").arg(index));
        if (!integerMember(element, "height", image.height))
            return decodeError(QStringLiteral("image %1 has no integer \"height\"").arg(index));
        response.images.push_back(std::move(image));
        ++index;
    }
    return response;
}

ClassifiedFrame classifyFrame(const QByteArray &bytes, bool binary, int maxDepth)
{
    Outcome<json> parsed = binary ? genericvalue::parseMessagePack(bytes, maxDepth)
                                  : genericvalue::parseJson(bytes, maxDepth);
    if (auto *error = std::get_if<RealtimeError>(&parsed))
        return std::move(*error);
    const json &value = std::get<json>(parsed);
    const auto text = [&value](const char *name) -> std::optional<std::string> {
        if (!value.is_object())
            return std::nullopt;
        const auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const auto status = text("status");
    const auto type = text("type");
    if (status != "error" && type != "x-fal-message" && type != "x-fal-error") {
        Outcome<LcmResponse> decoded = decodeLcmResponse(value);
        if (auto *error = std::get_if<RealtimeError>(&decoded))
            return std::move(*error);
        return std::move(std::get<LcmResponse>(decoded));
    }
    if (type == "x-fal-error") {
        const auto errorText = text("error");
        const auto reason = text("reason");
        if (errorText && reason) {
            return RealtimeError::serviceFailure(QString::fromStdString(*errorText),
                                                 QString::fromStdString(*reason));
        }
    }
    return IgnoredFrame{};
}

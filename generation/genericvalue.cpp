#include "genericvalue.h"

#include "jsonparse.h"

namespace {

Outcome<nlohmann::json> outcome(std::optional<nlohmann::json> value, const QString &error)
{
    if (!value)
        return RealtimeError::other(RealtimeError::Kind::Parse, error);
    return std::move(*value);
}

} // namespace

namespace genericvalue {

Outcome<nlohmann::json> parseJson(const QByteArray &utf8, int maxDepth)
{
    QString error;
    auto value = parseJsonLimited(utf8, maxDepth, &error);
    return outcome(std::move(value), error);
}

Outcome<nlohmann::json> parseMessagePack(const QByteArray &bytes, int maxDepth)
{
    QString error;
    auto value = parseMessagePackLimited(bytes, maxDepth, &error);
    return outcome(std::move(value), error);
}

} // namespace genericvalue

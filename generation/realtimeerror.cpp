#include "realtimeerror.h"

namespace {
QString closeCodeName(int code)
{
    switch (code) {
    case 1001:
        return QStringLiteral("going away");
    case 1002:
        return QStringLiteral("protocol error");
    case 1003:
        return QStringLiteral("unsupported data");
    case 1006:
        return QStringLiteral("connection lost");
    case 1007:
        return QStringLiteral("invalid frame payload, e.g. text that is not UTF-8");
    case 1008:
        return QStringLiteral("policy violation");
    case 1009:
        return QStringLiteral("message too big");
    case 1011:
        return QStringLiteral("server error");
    default:
        return {};
    }
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}
} // namespace

RealtimeError RealtimeError::closedAbnormally(int code)
{
    RealtimeError e;
    e.kind = Kind::ClosedAbnormally;
    e.closeCode = code;
    return e;
}

RealtimeError RealtimeError::serviceFailure(QString type, QString reason)
{
    RealtimeError e;
    e.kind = Kind::ServiceFailure;
    e.type = std::move(type);
    e.reason = std::move(reason);
    return e;
}

RealtimeError RealtimeError::unauthorized()
{
    RealtimeError e;
    e.kind = Kind::Unauthorized;
    return e;
}

RealtimeError RealtimeError::tokenRequestFailed(int status, QString message,
                                                std::optional<nlohmann::json> body)
{
    RealtimeError e;
    e.kind = Kind::TokenRequestFailed;
    e.status = status;
    e.message = std::move(message);
    e.body = std::move(body);
    return e;
}

RealtimeError RealtimeError::other(Kind kind, QString message)
{
    RealtimeError e;
    e.kind = kind;
    e.message = std::move(message);
    return e;
}

QString RealtimeError::description() const
{
    QString text;
    switch (kind) {
    case Kind::ClosedAbnormally: {
        const QString name = closeCodeName(closeCode);
        text = QStringLiteral("Realtime connection closed abnormally with code %1").arg(closeCode);
        if (!name.isEmpty())
            text += QStringLiteral(" (%1)").arg(name);
        break;
    }
    case Kind::ServiceFailure:
        text = QStringLiteral("Service error %1: %2").arg(type, reason);
        break;
    case Kind::Unauthorized:
        text = QStringLiteral("Unauthorized: the token response is not valid UTF-8");
        break;
    case Kind::TokenRequestFailed:
        text = QStringLiteral("Token request failed with status %1: %2").arg(status).arg(message);
        break;
    case Kind::Network:
        text = QStringLiteral("Network error: ") + message;
        break;
    case Kind::Parse:
        text = QStringLiteral("Frame parse error: ") + message;
        break;
    case Kind::Decode:
        text = QStringLiteral("Result decoding error: ") + message;
        break;
    case Kind::Encode:
        text = QStringLiteral("Request encoding error: ") + message;
        break;
    case Kind::Configuration:
        text = QStringLiteral("Configuration error: ") + message;
        break;
    }
    return oneLine(text);
}

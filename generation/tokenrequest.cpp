#include "tokenrequest.h"

#include "endpoints.h"
#include "genericvalue.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QSysInfo>

using nlohmann::json;

namespace {

constexpr qint64 kMaxTokenResponseBytes = 1024 * 1024;
constexpr int kTokenExpirationSeconds = 300;
const char *const kTooLargeProperty = "sketchmindTooLarge";

QString standardPhrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad request");
    case 401:
        return QStringLiteral("unauthorized");
    case 402:
        return QStringLiteral("payment required");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 408:
        return QStringLiteral("request timed out");
    case 409:
        return QStringLiteral("conflict");
    case 410:
        return QStringLiteral("no longer exists");
    case 413:
        return QStringLiteral("request too large");
    case 422:
        return QStringLiteral("unprocessable entity");
    case 429:
        return QStringLiteral("too many requests");
    case 500:
        return QStringLiteral("internal server error");
    case 501:
        return QStringLiteral("unimplemented");
    case 502:
        return QStringLiteral("bad gateway");
    case 503:
        return QStringLiteral("service unavailable");
    case 504:
        return QStringLiteral("gateway timed out");
    default:
        break;
    }
    if (status >= 100 && status < 200)
        return QStringLiteral("informational");
    if (status >= 300 && status < 400)
        return QStringLiteral("redirected");
    if (status >= 400 && status < 500)
        return QStringLiteral("client error");
    return QStringLiteral("server error");
}

QString userAgent()
{
    return QStringLiteral("sketchmind/%1 - %2 %3")
        .arg(QCoreApplication::applicationVersion().isEmpty()
                 ? QStringLiteral("0.1.0")
                 : QCoreApplication::applicationVersion(),
             QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

Outcome<QString> tokenFromReply(QNetworkReply *reply, const QString &credentials)
{
    const auto scrubbed = [&credentials](QString text) {
        if (!credentials.isEmpty())
            text.replace(credentials, QStringLiteral("<key>"));
        return text;
    };
    if (reply->property(kTooLargeProperty).toBool()) {
        return RealtimeError::other(RealtimeError::Kind::Network,
                                    QStringLiteral("the token response is larger than %1 bytes")
                                        .arg(kMaxTokenResponseBytes));
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid())
        return RealtimeError::other(RealtimeError::Kind::Network, scrubbed(reply->errorString()));
    return tokenFromAnswer(statusAttribute.toInt(), reply->readAll(), credentials);
}

} // namespace

Outcome<QString> tokenFromAnswer(int status, const QByteArray &bytes, const QString &credentials)
{
    const auto scrubbed = [&credentials](QString text) {
        if (!credentials.isEmpty())
            text.replace(credentials, QStringLiteral("<key>"));
        return text;
    };
    if (status < 200 || status > 299) {
        std::optional<json> parsed;
        if (auto value = genericvalue::parseJson(bytes); std::holds_alternative<json>(value))
            parsed = std::move(std::get<json>(value));
        QString message = standardPhrase(status);
        if (parsed && parsed->is_object()) {
            const auto detail = parsed->find("detail");
            if (detail != parsed->end() && detail->is_string())
                message = QString::fromStdString(detail->get<std::string>());
        } else if (parsed && parsed->is_string()) {
            message = QString::fromStdString(parsed->get<std::string>());
        }
        return RealtimeError::tokenRequestFailed(status, scrubbed(message), std::move(parsed));
    }
    if (!isValidUtf8(bytes))
        return RealtimeError::unauthorized();
    QString token = QString::fromUtf8(bytes);
    token.remove(QLatin1Char('"'));
    return token;
}

QString allowedApplication(const QString &applicationId)
{
    QStringList pieces = applicationId.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeFirst();
    return pieces.join(QLatin1Char('-'));
}

void requestToken(QNetworkAccessManager *network, const TokenRequest &request, QObject *context,
                  TokenDone done)
{
    QUrl url = request.restBase;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/tokens/"));
    if (const auto problem = transportProblem(url)) {
        done(RealtimeError::other(RealtimeError::Kind::Configuration,
                                  QStringLiteral("cannot request a token: ") + *problem));
        return;
    }

    QNetworkRequest http(url);
    http.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                      QNetworkRequest::ManualRedirectPolicy);
    http.setTransferTimeout(int(request.timeout.count()));
    http.setRawHeader("accept", "application/json");
    http.setRawHeader("content-type", "application/json");
    http.setRawHeader("user-agent", userAgent().toUtf8());
    if (!request.credentials.isEmpty())
        http.setRawHeader("authorization", "Key " + request.credentials.toUtf8());

    const json body = {
        {"allowed_apps", json::array({allowedApplication(request.applicationId).toStdString()})},
        {"token_expiration", kTokenExpirationSeconds}};
    QNetworkReply *reply = network->post(http, QByteArray::fromStdString(body.dump()));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply](qint64 received, qint64) {
                         if (received > kMaxTokenResponseBytes) {
                             reply->setProperty(kTooLargeProperty, true);
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, context,
                     [reply, credentials = request.credentials, done = std::move(done)] {
                         done(tokenFromReply(reply, credentials));
                     });
}

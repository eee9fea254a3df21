#include "httpcall.h"

#include "console.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

QNetworkReply *httpCall(QNetworkAccessManager &network, QNetworkRequest request,
                        const QByteArray &verb, const QByteArray &body, qint64 maxBytes,
                        std::function<void(HttpResult)> done)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    auto received = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const auto take = [reply, received, tooLarge, maxBytes] {
        if (*tooLarge || !reply->isOpen()) // an aborted reply is closed
            return;
        if (received->size() + reply->bytesAvailable() > maxBytes) {
            *tooLarge = true;
            received->clear();
            reply->abort();
            return;
        }
        received->append(reply->readAll());
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, tooLarge] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBytes && !*tooLarge) {
            *tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, received, tooLarge, take, done = std::move(done)] {
                         take();
                         HttpResult result;
                         result.tooLarge = *tooLarge;
                         const QVariant status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                         if (result.tooLarge) {
                             result.failure = QStringLiteral("the answer is too large");
                         } else if (status.isValid()) {
                             result.status = status.toInt();
                             result.body = std::move(*received);
                         } else {
                             result.failure = oneLine(reply->errorString());
                         }
                         reply->deleteLater();
                         done(std::move(result));
                     });
    return reply;
}

QUrl engineEndpoint(const QUrl &base, const QString &path, const QUrlQuery &query)
{
    QUrl url = base;
    QString prefix = base.path();
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + path);
    url.setQuery(query);
    url.setFragment(QString());
    return url;
}

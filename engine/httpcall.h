#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// One HTTP exchange with an engine, whose answers are outside bytes: the body is capped while
// it arrives (a longer one is cut off, not buffered), redirects are not followed.

struct HttpResult
{
    int status = 0; // 0 when no HTTP answer came
    QByteArray body;
    QString failure; // why no answer came (one line), when status is 0
    bool tooLarge = false;
};

// Sends the request; done runs once, on the network manager's thread, unless the reply is
// destroyed first. Aborting the returned reply ends it with a failure.
QNetworkReply *httpCall(QNetworkAccessManager &network, QNetworkRequest request,
                        const QByteArray &verb, const QByteArray &body, qint64 maxBytes,
                        std::function<void(HttpResult)> done);

// base + path (+ query): "http://host:8188/comfy" and "/prompt" give ".../comfy/prompt".
QUrl engineEndpoint(const QUrl &base, const QString &path, const QUrlQuery &query = {});

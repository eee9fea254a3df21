#pragma once

#include "realtimeerror.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QObject;

// The HTTPS request that exchanges the service key for a short-lived access token:
// POST <restBase>/tokens/ with "allowed_apps" and "token_expiration".
struct TokenRequest
{
    QUrl restBase;
    QString credentials; // sent only in the "authorization" header, and only when not empty
    QString applicationId;
    std::chrono::milliseconds timeout{60000}; // whole request
};

// The token, or why there is none. Descriptions never carry the credentials.
using TokenDone = std::function<void(Outcome<QString>)>;

// Starts the request on the calling thread, which must run an event loop; done runs there,
// exactly once, unless context is destroyed first.
void requestToken(QNetworkAccessManager *network, const TokenRequest &request, QObject *context,
                  TokenDone done);

// What an answer of this HTTP status with this body means: the token (a 2xx body, quotes
// dropped), or the error the answer carries. Descriptions never carry the credentials.
Outcome<QString> tokenFromAnswer(int status, const QByteArray &body, const QString &credentials);

// "lcm" for "110602490-lcm": the id without its first "-" piece.
QString allowedApplication(const QString &applicationId);

#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// Where a deployment's inference service lives. Filled from the deployment file.
struct ServiceEndpoints
{
    QUrl restBase;         // token requests go to <restBase>/tokens/
    QString gatewayDomain; // sockets go to wss://<application id>.<gatewayDomain>/ws
    QUrl realtimeBase;     // when set, replaces wss://<application id>.<gatewayDomain> whole
};

// 127.0.0.0/8, ::1 and "localhost".
bool isLoopbackHost(const QString &host);

// Plain "http"/"ws" is allowed only towards a loopback host; secrets travel over TLS
// everywhere else. Returns a one-line reason when the URL must not be used.
std::optional<QString> transportProblem(const QUrl &url);

#pragma once

#include "transport.h"

#include <QString>
#include <QUrl>

// Where a deployment's inference service lives. Filled from the deployment file.
struct ServiceEndpoints
{
    QUrl restBase;         // token requests go to <restBase>/tokens/
    QString gatewayDomain; // sockets go to wss://<application id>.<gatewayDomain>/ws
    QUrl realtimeBase;     // when set, replaces wss://<application id>.<gatewayDomain> whole
};

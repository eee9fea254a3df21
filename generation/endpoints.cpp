#include "endpoints.h"

#include <QHostAddress>

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

std::optional<QString> transportProblem(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("not a valid URL with a host");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        return std::nullopt;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        if (isLoopbackHost(url.host()))
            return std::nullopt;
        return QStringLiteral("plain-text %1 is only allowed to a loopback host, not %2")
            .arg(scheme, url.host());
    }
    return QStringLiteral("unsupported scheme \"%1\"").arg(scheme);
}

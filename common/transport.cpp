#include "transport.h"

#include <QStringList>

namespace {

// A canonical dotted quad (QUrl has already turned the other IPv4 spellings into one).
bool isLoopbackIpv4(QStringView text)
{
    const auto parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QStringView part : parts) {
        bool ok = false;
        if (part.toUInt(&ok, 10) > 255 || !ok)
            return false;
    }
    return parts.first() == u"127";
}

} // namespace

bool isLoopbackHost(const QString &host)
{
    QUrl url;
    url.setHost(host);
    const QString normal = url.host();
    if (normal.isEmpty())
        return false;
    if (normal == u"localhost")
        return true;
    if (normal.contains(u':')) {
        static const QLatin1String mapped("::ffff:");
        if (normal == u"::1")
            return true;
        return normal.startsWith(mapped) && isLoopbackIpv4(QStringView(normal).mid(mapped.size()));
    }
    return isLoopbackIpv4(normal);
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

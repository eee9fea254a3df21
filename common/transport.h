#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// The one rule for where secrets may travel: TLS ("https", "wss") to any host, plain text
// ("http", "ws") only to this machine. Every URL built from a deployment or from a service's
// answer goes through it.

// "localhost", 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104, in any spelling QUrl accepts for an
// IP literal ("127.1", "[::1]", "0x7f.1").
bool isLoopbackHost(const QString &host);

// Returns a one-line reason when the URL must not be used: not a URL with a host, a scheme
// other than http(s)/ws(s), or plain text towards a host that is not loopback.
std::optional<QString> transportProblem(const QUrl &url);

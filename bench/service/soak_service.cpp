// Memory soak of sketchmind-service over loopback: after a warm-up, 1,000 requests on one
// socket, 200 concurrent sockets and 60 rejected 4 MiB frames, reading the service's resident
// set size (VmRSS) after each phase. Bounded counts; stops by itself. Exits 0 when every
// phase ends within 30 MB of the warmed-up figure, 1 otherwise, 2 when the run itself fails.
//
// Usage: soak_service [--service PATH] [--side N]   (N: sketch side in pixels, default 768)

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using nlohmann::json;

namespace {

constexpr double kAllowedGrowthMb = 30;

[[noreturn]] void fail(const QString &line)
{
    std::fprintf(stderr, "soak_service: %s\n", qPrintable(line));
    std::exit(2);
}

// Runs the event loop until done() holds or the time is up.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

double rssMb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the service's /proc status"));
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    fail(QStringLiteral("no VmRSS line"));
}

QByteArray requestFrame(int side, int variant)
{
    QImage sketch(side, side, QImage::Format_RGB32);
    sketch.fill(Qt::white);
    {
        QPainter painter(&sketch);
        painter.setPen(QPen(Qt::black, side / 64.0));
        painter.drawEllipse(QRectF(side * 0.2, side * 0.2, side * 0.6, side * 0.5));
        painter.drawLine(0, side * (variant % 7 + 1) / 8, side, side / 2);
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    sketch.save(&buffer, "JPG", 90);
    return QByteArray::fromStdString(json{{"prompt", "Moon on a sea"},
                                          {"image_url", "data:image/jpeg;base64," +
                                                            jpeg.toBase64().toStdString()},
                                          {"seed", 6252023},
                                          {"sync_mode", true},
                                          {"strength", 0.73}}
                                         .dump());
}

struct Client
{
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    int answers = 0;
    int errors = 0;

    bool open(const QUrl &url)
    {
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [this](const QString &text) {
                             if (text.contains(QLatin1String("x-fal-error")))
                                 ++errors;
                             else
                                 ++answers;
                         });
        socket->open(url);
        return waitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; },
                       10000);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv); // QPainter and the JPEG writer for the request sketches
    QString program = QStringLiteral(SKETCHMIND_SERVICE_PATH);
    int side = 768;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--service"))
            program = arguments[i + 1];
        else if (arguments[i] == QLatin1String("--side"))
            side = arguments[i + 1].toInt();
    }
    if (side < 16 || side > 4096)
        fail(QStringLiteral("--side must be 16 to 4096"));

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(program, {QStringLiteral("--port"), QStringLiteral("0")});
    if (!service.waitForStarted() || !waitFor([&] { return service.canReadLine(); }, 10000))
        fail(QStringLiteral("the service did not start: ") + program);
    const QString base = QString::fromUtf8(service.readLine()).section(QLatin1Char(' '), 3, 3);
    if (!base.startsWith(QLatin1String("http://127.0.0.1:")))
        fail(QStringLiteral("unexpected first line from the service"));
    const qint64 pid = service.processId();

    QNetworkAccessManager network;
    QNetworkRequest tokenRequest(QUrl(base + QStringLiteral("/tokens/")));
    tokenRequest.setRawHeader("authorization", "Key local-dev-key");
    tokenRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply =
        network.post(tokenRequest, R"({"allowed_apps":["lcm"],"token_expiration":3600})");
    if (!waitFor([reply] { return reply->isFinished(); }, 10000) ||
        reply->error() != QNetworkReply::NoError)
        fail(QStringLiteral("no token"));
    const json token = json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    if (!token.is_string())
        fail(QStringLiteral("the token answer is not a JSON text"));
    QUrl socketUrl(QString(base).replace(QLatin1String("http:"), QLatin1String("ws:")) +
                   QStringLiteral("/ws"));
    socketUrl.setQuery(QStringLiteral("fal_jwt_token=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(
                           QString::fromStdString(token.get<std::string>()))));

    std::vector<QByteArray> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(requestFrame(side, i));

    struct Row
    {
        QString phase;
        double mb;
        qint64 ms;
    };
    std::vector<Row> rows;
    QElapsedTimer phaseTimer;
    const auto record = [&](const QString &phase) {
        // Let deferred deletions of closed sockets run first.
        QTimer::singleShot(300, &app, [] {});
        waitFor([] { return false; }, 300);
        rows.push_back({phase, rssMb(pid), phaseTimer.elapsed()});
        std::printf("%-34s %8.1f MB  %7lld ms\n", qPrintable(phase), rows.back().mb,
                    qlonglong(rows.back().ms));
        std::fflush(stdout);
        phaseTimer.restart();
    };
    phaseTimer.start();
    record(QStringLiteral("started"));

    // One request at a time on one socket, each answered before the next.
    const auto sequential = [&](Client &client, int count) {
        for (int i = 0; i < count; ++i) {
            const int before = client.answers;
            client.socket->sendTextMessage(QString::fromUtf8(frames[size_t(i) % frames.size()]));
            if (!waitFor([&] { return client.answers > before; }, 30000))
                fail(QStringLiteral("no answer to request %1").arg(i + 1));
        }
    };

    {
        Client warm;
        if (!warm.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        sequential(warm, 100);
        warm.socket->close();
    }
    // Also warm the concurrent path and the 4 MiB refusal once.
    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(std::make_unique<Client>());
            if (!clients.back()->open(socketUrl))
                fail(QStringLiteral("socket %1 did not open").arg(i + 1));
            clients.back()->socket->sendTextMessage(QString::fromUtf8(frames[0]));
        }
        waitFor([&] {
            for (const auto &c : clients)
                if (c->answers < 1)
                    return false;
            return true;
        }, 60000);
    }
    const QString hugeFrame = QStringLiteral("{\"prompt\":\"") +
                              QString(4 * 1024 * 1024, QLatin1Char('a')) +
                              QStringLiteral("\",\"image_url\":\"nope\"}");
    const auto rejected = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            Client client;
            if (!client.open(socketUrl))
                fail(QStringLiteral("the socket did not open"));
            for (int i = 0; i < 10; ++i)
                client.socket->sendTextMessage(hugeFrame);
            if (!waitFor([&] { return client.errors >= 10; }, 60000))
                fail(QStringLiteral("the 4 MiB frames were not refused"));
            client.socket->close();
        }
    };
    rejected(1);
    record(QStringLiteral("warmed up"));
    const double warmed = rows.back().mb;

    {
        Client client;
        if (!client.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        // Readings on the way show a slope apart from a plateau.
        for (int quarter = 1; quarter <= 4; ++quarter) {
            sequential(client, 250);
            if (quarter < 4)
                record(QStringLiteral("%1 requests on one socket").arg(quarter * 250));
        }
        client.socket->close();
    }
    record(QStringLiteral("1,000 requests on one socket"));

    {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 200; ++i) {
            clients.push_back(std::make_unique<Client>());
            if (!clients.back()->open(socketUrl))
                fail(QStringLiteral("socket %1 did not open").arg(i + 1));
        }
        for (const auto &client : clients)
            client->socket->sendTextMessage(QString::fromUtf8(frames[1]));
        if (!waitFor(
                [&] {
                    for (const auto &c : clients)
                        if (c->answers < 1)
                            return false;
                    return true;
                },
                120000))
            fail(QStringLiteral("not every concurrent socket was answered"));
        for (const auto &client : clients)
            client->socket->close();
    }
    record(QStringLiteral("200 concurrent sockets"));

    rejected(6);
    record(QStringLiteral("60 rejected 4 MiB frames"));

    service.terminate();
    service.waitForFinished(5000);

    bool ok = true;
    for (const Row &row : rows) {
        if (row.phase != QLatin1String("started") && row.mb - warmed > kAllowedGrowthMb)
            ok = false;
    }
    std::printf("%s: largest growth over the warmed-up %.1f MB must stay within %.0f MB\n",
                ok ? "PASS" : "FAIL", warmed, kAllowedGrowthMb);
    return ok ? 0 : 1;
}

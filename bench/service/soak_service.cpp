// Memory soak of sketchmind-service over loopback, headless (no display needed). After a
// warm-up it runs phases of ordinary and hostile traffic and reads the service's resident set
// (VmRSS) after each, and its peak during each (VmHWM, reset before every phase through
// /proc/PID/clear_refs):
//   - 1,000 requests on one socket, 200 concurrent sockets, 60 refused 4 MiB frames;
//   - frames that parse into far more than their text: nested arrays, a flat object of
//     hundreds of thousands of members (under the frame limit), nested arrays of 60 MiB;
//   - 64 MiB frames, 10 in a row and 4 at once;
//   - the largest request the service accepts (a noise sketch just under the frame limit),
//     10 in a row on one socket and 4 at once.
// Bounded counts; stops by itself. Exits 0 when every phase ends within 30 MB of the
// warmed-up figure and every 64 MiB phase peaks below twice the frame over it, 1 otherwise,
// 2 when the run itself fails.
//
// Usage: soak_service [--service PATH] [--side N]   (N: ordinary sketch side, default 768)

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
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
constexpr double kMiB = 1024.0 * 1024.0;
// The service's frame limit (ServiceOptions::maxMessageBytes).
constexpr qsizetype kFrameLimit = 8 * 1024 * 1024;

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

double statusMb(qint64 pid, const char *key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the service's /proc status"));
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toDouble() /
                   1024.0;
    }
    fail(QStringLiteral("no %1 line").arg(QLatin1String(key)));
}

// Sets the peak resident set back to the current one (Linux 4.0 and later).
void resetPeak(qint64 pid)
{
    QFile clear(QStringLiteral("/proc/%1/clear_refs").arg(pid));
    if (!clear.open(QIODevice::WriteOnly) || clear.write("5") != 1)
        fail(QStringLiteral("cannot reset the service's peak resident set"));
}

QByteArray jpegOf(const QImage &image, int quality)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return jpeg;
}

QByteArray frameOf(const QByteArray &jpeg)
{
    return QByteArray::fromStdString(json{
        {"prompt", "Moon on a sea"},
        {"image_url", "data:image/jpeg;base64," + jpeg.toBase64().toStdString()},
        {"seed", 6252023},
        {"sync_mode", true},
        {"strength", 0.73}}.dump());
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
    return frameOf(jpegOf(sketch, 90));
}

// The largest valid request under the frame limit: a sketch of noise, whose JPEG barely
// compresses.
QByteArray largestRequest()
{
    for (int side = 1600; side > 256; side -= 32) {
        QImage noise(side, side, QImage::Format_RGB32);
        auto *rng = QRandomGenerator::global();
        for (int y = 0; y < side; ++y) {
            auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
            for (int x = 0; x < side; ++x)
                line[x] = rng->generate() | 0xff000000u;
        }
        const QByteArray frame = frameOf(jpegOf(noise, 100));
        if (frame.size() < kFrameLimit)
            return frame;
    }
    fail(QStringLiteral("no sketch fits the frame limit"));
}

struct Client
{
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    int answers = 0;
    int errors = 0;
    bool closed = false;

    bool open(const QUrl &url)
    {
        QObject::connect(socket.get(), &QWebSocket::textMessageReceived,
                         [this](const QString &text) {
                             if (text.contains(QLatin1String("x-fal-error")))
                                 ++errors;
                             else
                                 ++answers;
                         });
        QObject::connect(socket.get(), &QWebSocket::disconnected, [this] { closed = true; });
        socket->setMaxAllowedIncomingMessageSize(256 * 1024 * 1024);
        socket->open(url);
        return waitFor([this] { return socket->state() == QAbstractSocket::ConnectedState; },
                       10000);
    }
    int replies() const { return answers + errors; }
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv); // QPainter on QImage and the JPEG writer need no display
    QString program = QStringLiteral(SKETCHMIND_SERVICE_PATH);
    int side = 768;
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--service"))
            program = arguments[i + 1];
        else if (arguments[i] == QLatin1String("--side"))
            side = arguments[i + 1].toInt();
    }
    if (side < 16 || side > 2048)
        fail(QStringLiteral("--side must be 16 to 2048"));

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
    const QByteArray largest = largestRequest();

    struct Row
    {
        QString phase;
        double mb;
        double peakMb;
        qint64 ms;
        qsizetype frameBytes; // the phase's hostile frame, 0 for ordinary traffic
        bool bounded;         // its peak must stay under twice that frame over the warm-up
    };
    std::vector<Row> rows;
    double warmed = 0;
    QElapsedTimer phaseTimer;
    const auto record = [&](const QString &phase, qsizetype frameBytes = 0, bool bounded = false) {
        // Let deferred deletions of closed sockets run first.
        waitFor([] { return false; }, 300);
        rows.push_back({phase, statusMb(pid, "VmRSS:"), statusMb(pid, "VmHWM:"),
                        phaseTimer.elapsed(), frameBytes, bounded});
        const Row &row = rows.back();
        QString over;
        if (warmed > 0)
            over = QStringLiteral("peak +%1 MB").arg(row.peakMb - warmed, 6, 'f', 1);
        if (frameBytes > 0 && warmed > 0)
            over += QStringLiteral(" = %1 x the %2 MiB frame")
                        .arg((row.peakMb - warmed) / (double(frameBytes) / kMiB), 0, 'f', 2)
                        .arg(double(frameBytes) / kMiB, 0, 'f', 1);
        std::printf("%-44s %8.1f MB  %7lld ms  %s\n", qPrintable(phase), row.mb, qlonglong(row.ms),
                    qPrintable(over));
        std::fflush(stdout);
        resetPeak(pid);
        phaseTimer.restart();
    };
    phaseTimer.start();
    record(QStringLiteral("started"));

    // One request at a time on one socket, each answered before the next.
    const auto sequential = [&](Client &client, const std::vector<QByteArray> &sent, int count) {
        for (int i = 0; i < count; ++i) {
            const int before = client.replies();
            client.socket->sendTextMessage(QString::fromUtf8(sent[size_t(i) % sent.size()]));
            if (!waitFor([&] { return client.replies() > before; }, 60000))
                fail(QStringLiteral("no answer to request %1").arg(i + 1));
        }
    };
    // Frames sent on one socket each, all at once; every socket answered or closed.
    const auto atOnce = [&](const QString &text, int sockets) {
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < sockets; ++i) {
            clients.push_back(std::make_unique<Client>());
            if (!clients.back()->open(socketUrl))
                fail(QStringLiteral("socket %1 did not open").arg(i + 1));
        }
        for (const auto &client : clients)
            client->socket->sendTextMessage(text);
        if (!waitFor(
                [&] {
                    for (const auto &c : clients)
                        if (c->replies() < 1 && !c->closed)
                            return false;
                    return true;
                },
                120000))
            fail(QStringLiteral("a socket was neither answered nor closed"));
        // The service closes an oversize frame's socket with 1009 as soon as it reads the
        // header, while this side is still writing the frame: the unread bytes make the
        // service's kernel reset the connection, and the reset may overtake the close frame.
        // A socket dropped without an answer while the service runs was refused as well.
        if (service.state() != QProcess::Running)
            fail(QStringLiteral("the service stopped"));
        int refused = 0;
        for (const auto &client : clients) {
            refused += client->closed && client->replies() == 0 &&
                       (client->socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData ||
                        client->socket->error() == QAbstractSocket::RemoteHostClosedError);
            client->socket->close();
        }
        return refused;
    };

    {
        Client warm;
        if (!warm.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        sequential(warm, frames, 100);
        sequential(warm, {largest}, 3);
        warm.socket->close();
    }
    atOnce(QString::fromUtf8(frames[0]), 20);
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
    warmed = rows.back().mb;

    {
        Client client;
        if (!client.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        // Readings on the way show a slope apart from a plateau.
        for (int quarter = 1; quarter <= 4; ++quarter) {
            sequential(client, frames, 250);
            if (quarter < 4)
                record(QStringLiteral("%1 requests on one socket").arg(quarter * 250));
        }
        client.socket->close();
    }
    record(QStringLiteral("1,000 requests on one socket"));

    atOnce(QString::fromUtf8(frames[1]), 200);
    record(QStringLiteral("200 concurrent sockets"));

    rejected(6);
    record(QStringLiteral("60 refused 4 MiB frames"));

    {
        const qsizetype depth = kFrameLimit / 2 - 64;
        const QString nested = QStringLiteral("{\"prompt\":") + QString(depth, QLatin1Char('[')) +
                               QString(depth, QLatin1Char(']')) + QLatin1Char('}');
        Client client;
        if (!client.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        sequential(client, {nested.toUtf8()}, 5);
        client.socket->close();
        record(QStringLiteral("5 nested-array frames of 8 MiB"), nested.size());

        QString members = QStringLiteral("{\"prompt\":\"x\"");
        for (int i = 0; members.size() < kFrameLimit - 64; ++i)
            members += QStringLiteral(",\"m%1\":0").arg(i);
        members += QLatin1Char('}');
        Client flat;
        if (!flat.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        sequential(flat, {members.toUtf8()}, 5);
        flat.socket->close();
        record(QStringLiteral("5 flat frames of ~800k members"), members.size());

        const qsizetype bigDepth = 30 * 1024 * 1024;
        if (atOnce(QString(bigDepth, QLatin1Char('[')) + QString(bigDepth, QLatin1Char(']')), 1) !=
            1)
            fail(QStringLiteral("the 60 MiB frame was not refused"));
        record(QStringLiteral("a 60 MiB nested-array frame"), 2 * bigDepth, true);
    }

    {
        const qsizetype size = 64 * 1024 * 1024;
        const QString frame = QStringLiteral("{\"prompt\":\"") +
                              QString(size - 32, QLatin1Char('a')) + QStringLiteral("\"}");
        for (int i = 0; i < 10; ++i) {
            if (atOnce(frame, 1) != 1)
                fail(QStringLiteral("a 64 MiB frame was not refused"));
        }
        record(QStringLiteral("10 x 64 MiB frames in a row"), frame.size(), true);
        if (atOnce(frame, 4) != 4)
            fail(QStringLiteral("the 64 MiB frames were not all refused"));
        record(QStringLiteral("4 x 64 MiB frames at once"), frame.size(), true);
    }

    {
        Client client;
        if (!client.open(socketUrl))
            fail(QStringLiteral("the socket did not open"));
        sequential(client, {largest}, 10);
        client.socket->close();
        record(QStringLiteral("10 largest requests in a row"), largest.size());
        atOnce(QString::fromUtf8(largest), 4);
        record(QStringLiteral("4 largest requests at once"), largest.size());
    }

    service.terminate();
    service.waitForFinished(5000);

    bool ok = true;
    for (const Row &row : rows) {
        if (row.phase != QLatin1String("started") && row.mb - warmed > kAllowedGrowthMb)
            ok = false;
        if (row.bounded && row.peakMb - warmed > 2.0 * double(row.frameBytes) / kMiB)
            ok = false;
    }
    std::printf("%s: every phase ends within %.0f MB of the warmed-up %.1f MB; 64 MiB and "
                "60 MiB frames peak below twice their size over it\n",
                ok ? "PASS" : "FAIL", kAllowedGrowthMb, warmed);
    return ok ? 0 : 1;
}

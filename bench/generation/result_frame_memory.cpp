// Peak memory of one large inline result frame, from the socket to the result callback.
//
//   build/bench/generation/result_frame_memory [--msgpack | --qt] [picture MB, default 37.5]
//
// The result goes out as a JSON text frame, or with --msgpack as a MessagePack binary frame.
// With --qt the JSON frame is received by a bare QWebSocket that does nothing with it: the
// rise when textMessageReceived() is emitted is Qt's own share, before our code runs.
// Runs itself a second time as the server (--serve), so the frame's bytes on the sending
// side never count: this process holds only what the client makes of the frame. Prints the
// frame size, the rise of the peak resident set (VmHWM) while the frame is received and
// decoded, and the ratio of the two.

#include "rawserver.h"
#include "realtime.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <mutex>

namespace {

qint64 statusKb(const char *field)
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

int serve(qint64 pictureBytes, bool msgpack)
{
    RawServer server;
    std::printf("%s\n", qPrintable(server.baseUrl()));
    std::fflush(stdout);
    QByteArray picture(pictureBytes, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(picture.data()),
                        picture.size() / qsizetype(sizeof(quint32)));
    QByteArray frame = R"({"images":[{"url":"data:image/jpeg;base64,)" + picture.toBase64() +
                       R"(","width":768,"height":768}]})";
    picture.clear();
    if (msgpack) {
        const auto packed = nlohmann::json::to_msgpack(nlohmann::json::parse(frame.toStdString()));
        frame = QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size()));
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &server, [&] {
        if (!server.textFrames.isEmpty()) {
            server.textFrames.clear();
            if (msgpack)
                server.sendBinary(frame);
            else
                server.sendText(frame);
        }
    });
    poll.start(5);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool serving = args.contains(QStringLiteral("--serve"));
    const bool msgpack = args.contains(QStringLiteral("--msgpack"));
    double megabytes = 37.5;
    for (const QString &arg : args.mid(1)) {
        if (!arg.startsWith(QLatin1String("--")))
            megabytes = arg.toDouble();
    }
    const auto pictureBytes = qint64(megabytes * 1e6);
    if (serving)
        return serve(pictureBytes, msgpack);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList serverArgs{QStringLiteral("--serve"), QString::number(megabytes)};
    if (msgpack)
        serverArgs.append(QStringLiteral("--msgpack"));
    server.start(QCoreApplication::applicationFilePath(), serverArgs);
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QString base = QString::fromLatin1(server.readLine().trimmed());
    const qint64 frameBytes = 4 * ((pictureBytes + 2) / 3) + 90;

    if (args.contains(QStringLiteral("--qt"))) {
        QWebSocket socket;
        socket.setMaxAllowedIncomingMessageSize(256 * 1024 * 1024);
        socket.setMaxAllowedIncomingFrameSize(256 * 1024 * 1024);
        qint64 before = -1, atSignal = -1, afterDrop = -1;
        qsizetype chars = 0;
        QObject::connect(&socket, &QWebSocket::connected, &socket, [&] {
            before = statusKb("VmRSS:");
            socket.sendTextMessage(QStringLiteral("{}"));
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [&](const QString &text) {
                             atSignal = statusKb("VmHWM:");
                             chars = text.size();
                             QTimer::singleShot(0, &app, [&] {
                                 afterDrop = statusKb("VmRSS:");
                                 QCoreApplication::quit();
                             });
                         });
        QUrl ws(base + QStringLiteral("/ws"));
        ws.setScheme(QStringLiteral("ws"));
        socket.open(ws);
        QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(1); });
        const int code = QCoreApplication::exec();
        server.kill();
        server.waitForFinished();
        if (code != 0 || atSignal < 0) {
            std::fprintf(stderr, "no text message within two minutes\n");
            return 1;
        }
        const double riseMb = double(atSignal - before) * 1024 / 1e6;
        std::printf("QWebSocket alone: frame %.1f MB, %lld characters, peak rise by "
                    "textMessageReceived %.1f MB, %.2f x the frame; resident %.1f MB over the "
                    "start once the message is dropped\n",
                    double(frameBytes) / 1e6, static_cast<long long>(chars), riseMb,
                    riseMb * 1e6 / double(frameBytes), double(afterDrop - before) * 1024 / 1e6);
        return 0;
    }

    ServiceEndpoints endpoints;
    endpoints.restBase = QUrl(base);
    QUrl ws(base);
    ws.setScheme(QStringLiteral("ws"));
    endpoints.realtimeBase = ws;
    const ServiceClient client(QStringLiteral("bench-key"), endpoints);

    std::mutex mutex;
    qint64 rssBeforeKb = -1;
    qint64 peakAfterKb = -1;
    qint64 pictureSize = -1;
    QString failure;
    bool answered = false;
    auto connection = client.connect(
        QStringLiteral("110602490-lcm"), QStringLiteral("memory"),
        [&](Outcome<LcmResponse> outcome) {
            std::lock_guard lock(mutex);
            // Only the answer counts. Killing the server afterwards loses the connection,
            // which the realtime thread reports here too, racing with the read of the
            // figures below: that report once replaced a good run's result with "remote host
            // closed the connection".
            if (answered)
                return;
            answered = true;
            peakAfterKb = statusKb("VmHWM:");
            if (const auto *error = std::get_if<RealtimeError>(&outcome)) {
                failure = error->description();
            } else {
                const auto &images = std::get<LcmResponse>(outcome).images;
                if (!images.empty()) {
                    const LcmImage &image = images.front();
                    pictureSize = image.data.isEmpty() ? image.url.size() : image.data.size();
                }
            }
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        },
        [&](const ConnectionStatus &status) {
            std::lock_guard lock(mutex);
            if (status.state == ConnectionStatus::State::Open && rssBeforeKb < 0)
                rssBeforeKb = statusKb("VmRSS:");
        });
    connection->send(1,
                     LcmInput{QStringLiteral("memory"), QStringLiteral("data:image/jpeg;base64,"),
                              LcmInput::kSeed, true, 0.5});
    QTimer::singleShot(120000, &app, [] {
        std::fprintf(stderr, "no result within two minutes\n");
        QCoreApplication::exit(1);
    });
    const int code = QCoreApplication::exec();
    server.kill();
    server.waitForFinished();
    mutex.lock();
    const QString failed = failure;
    const qint64 riseKb = peakAfterKb - rssBeforeKb;
    const qint64 pictureRead = pictureSize;
    mutex.unlock();
    if (code != 0)
        return code;
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed));
        return 1;
    }
    const double riseMb = double(riseKb) * 1024 / 1e6;
    std::printf("%s frame %.1f MB, picture %lld bytes, peak rise %.1f MB, %.2f x the frame\n",
                msgpack ? "MessagePack" : "JSON", double(frameBytes) / 1e6,
                static_cast<long long>(pictureRead), riseMb, riseMb * 1e6 / double(frameBytes));
    return 0;
}

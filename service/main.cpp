#include "localservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Stops the event loop on SIGINT and SIGTERM from the loop itself: the signal handler only
// writes a byte, which is async-signal-safe.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}
} // namespace

int main(int argc, char *argv[])
{
#if defined(__GLIBC__)
    // Every request allocates and frees a few buffers of 64 KiB to several MiB (frame text,
    // sketch, picture, answer). glibc's default mmap threshold rises after the first such
    // free, after which those buffers come from the heap and its freed pages are kept: the
    // resident set grew by tens of MB under load and never came back. A fixed threshold
    // keeps large buffers in their own mappings, returned on free (a few mmap calls per
    // request, microseconds next to the milliseconds of rendering).
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sketchmind-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local realtime image service for Sketchmind. It renders previews "
                       "locally; it is not an AI model."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("TCP port (default 8765; 0: any)."),
                                        QStringLiteral("port"), QStringLiteral("8765"));
    const QCommandLineOption addressOption(QStringLiteral("address"),
                                           QStringLiteral("Address to bind (default 127.0.0.1)."),
                                           QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption keyOption(
        QStringLiteral("key"),
        QStringLiteral("Service key that token requests must carry (default: the "
                       "SKETCHMIND_SERVICE_KEY environment variable, else local-dev-key)."),
        QStringLiteral("key"));
    const QCommandLineOption msgpackOption(QStringLiteral("msgpack"),
                                           QStringLiteral("Answer in MessagePack binary frames."));
    const QCommandLineOption messageOption(
        QStringLiteral("message-frames"),
        QStringLiteral("Send an x-fal-message frame before every result."));
    const QCommandLineOption errorOption(
        QStringLiteral("error-frame"),
        QStringLiteral("Answer every request with an x-fal-error frame TYPE:REASON."),
        QStringLiteral("type:reason"));
    const QCommandLineOption closeOption(
        QStringLiteral("close-code"),
        QStringLiteral("Close the socket with this code instead of answering."),
        QStringLiteral("code"));
    const QCommandLineOption delayOption(QStringLiteral("delay-ms"),
                                         QStringLiteral("Delay every answer."),
                                         QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption tokenStatusOption(
        QStringLiteral("token-status"),
        QStringLiteral("Fail every token request with this HTTP status."),
        QStringLiteral("status"));
    const QCommandLineOption tokenBodyOption(QStringLiteral("token-body"),
                                             QStringLiteral("Body of the failing token answer."),
                                             QStringLiteral("body"));
    parser.addOptions({portOption, addressOption, keyOption, msgpackOption, messageOption,
                       errorOption, closeOption, delayOption, tokenStatusOption, tokenBodyOption});
    parser.process(app);

    ServiceOptions options;
    bool ok = true;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "sketchmind-service: --port must be 0 to 65535\n");
        return 2;
    }
    options.port = quint16(port);
    if (!options.address.setAddress(parser.value(addressOption))) {
        std::fprintf(stderr, "sketchmind-service: --address is not an IP address\n");
        return 2;
    }
    if (parser.isSet(keyOption))
        options.key = parser.value(keyOption);
    else if (const QByteArray key = qgetenv("SKETCHMIND_SERVICE_KEY"); !key.isEmpty())
        options.key = QString::fromUtf8(key);
    if (parser.isSet(msgpackOption))
        options.answerFormat = ServiceOptions::Format::MessagePack;
    options.sendMessageFrames = parser.isSet(messageOption);
    if (parser.isSet(errorOption)) {
        const QString value = parser.value(errorOption);
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        options.errorFrame = {value.left(colon), colon < 0 ? QString() : value.mid(colon + 1)};
    }
    if (parser.isSet(closeOption))
        options.closeCode = parser.value(closeOption).toInt();
    options.answerDelay = std::chrono::milliseconds(parser.value(delayOption).toLongLong());
    if (parser.isSet(tokenStatusOption)) {
        options.tokenFailureStatus = parser.value(tokenStatusOption).toInt();
        options.tokenFailureBody = parser.value(tokenBodyOption).toUtf8();
    }

    LocalService service(options);
    if (!service.listen()) {
        std::fprintf(stderr, "sketchmind-service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    quitOnSignals(app);
    std::printf("sketchmind-service listening on %s (local preview renderer, not an AI "
                "model)\n",
                qPrintable(service.baseUrl()));
    std::fflush(stdout);
    const int status = app.exec();
    std::printf("sketchmind-service stopped\n");
    return status;
}

/*
 * Parses the command line into ServiceOptions, checking each value's range and refusing engine
 * tuning options unless a remote engine is chosen, then makes a LocalService, binds it and runs
 * the Qt event loop until SIGINT or SIGTERM. Signals reach the loop through a socket pair: the
 * handler writes one byte, and a socket notifier on the other end reads it and quits the
 * application. For a remote engine an EngineProbe runs alongside and prints once what it found at
 * the engine's URL; the service keeps running whatever it finds. Usage errors exit with 2, a
 * failed bind with 1, otherwise with the loop's status.
 */
#include "console.h"
#include "engineprobe.h"
#include "enginesettings.h"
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
// Both ends of the socket pair that carries signals into the event loop, -1 before quitOnSignals
// makes them: the handler writes to index 1 and the notifier watches index 0.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, so it only writes one byte and ignores the result; the event loop does
// the actual quitting.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// Stops the event loop on SIGINT and SIGTERM from the loop itself: the signal handler only
// writes a byte, which is async-signal-safe.
void quitOnSignals(QCoreApplication &app)
{
    // When the pair cannot be made, this returns before any handler is installed, so SIGINT and
    // SIGTERM keep their default action and end the process directly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    // Parented to app, so the notifier is deleted along with the application object.
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        // Reads the byte so the notifier does not fire again for the same signal; a second signal
        // leaves another byte and just calls quit again.
        [[maybe_unused]] const auto got = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls that the signal interrupts resume instead of failing with
    // EINTR, so code elsewhere in the process need not retry them.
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
    // Setting either threshold explicitly also stops glibc from adjusting them on its own; with
    // this one, free memory at the top of the heap is handed back once it exceeds 256 KiB.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
    installConsoleHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sketchmind-service"));
    // This is the string that --version prints, through addVersionOption below.
    QCoreApplication::setApplicationVersion(QStringLiteral(SKETCHMIND_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Local realtime image service for Sketchmind. By default it renders previews locally "
        "(not an AI model); with --engine it passes each request to a ComfyUI or "
        "A1111-compatible server (AUTOMATIC1111 web UI, Forge, SD.Next) as one image-to-image "
        "job: the sketch, the description as the prompt, the seed, and the balance as the "
        "denoise strength."));
    parser.addHelpOption();
    parser.addVersionOption();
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
    const QCommandLineOption engineOption(
        QStringLiteral("engine"),
        QStringLiteral("What makes the pictures: preview (default), comfyui=URL or a1111=URL "
                       "(URL: the server's http:// or https:// address)."),
        QStringLiteral("engine"), QStringLiteral("preview"));
    const QCommandLineOption checkpointOption(
        QStringLiteral("checkpoint"),
        QStringLiteral("Checkpoint (model) file as the engine lists it. Default: ComfyUI's "
                       "first checkpoint; the model an A1111 server has loaded."),
        QStringLiteral("name"));
    const QCommandLineOption stepsOption(QStringLiteral("steps"),
                                         QStringLiteral("Sampling steps (default 20)."),
                                         QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption cfgOption(
        QStringLiteral("cfg"), QStringLiteral("Classifier-free guidance scale (default 7)."),
        QStringLiteral("x"), QStringLiteral("7"));
    const QCommandLineOption samplerOption(
        QStringLiteral("sampler"),
        QStringLiteral("Sampler in the engine's spelling (default: euler on ComfyUI, the "
                       "server's own on A1111)."),
        QStringLiteral("name"));
    const QCommandLineOption schedulerOption(
        QStringLiteral("scheduler"),
        QStringLiteral("Scheduler in the engine's spelling (default: normal on ComfyUI, the "
                       "server's own on A1111)."),
        QStringLiteral("name"));
    const QCommandLineOption workflowOption(
        QStringLiteral("workflow"),
        QStringLiteral("ComfyUI only: a workflow in API format to use instead of the default "
                       "one. It needs one LoadImage node (gets the sketch) and one KSampler "
                       "(gets the seed and the denoise) whose positive input is a CLIPTextEncode "
                       "(gets the prompt); its own checkpoint, steps and cfg are kept."),
        QStringLiteral("file"));
    const QCommandLineOption timeoutOption(
        QStringLiteral("timeout"), QStringLiteral("Seconds an engine job may take (default 60)."),
        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption firstTimeoutOption(
        QStringLiteral("first-timeout"),
        QStringLiteral("Seconds a job may take until one has succeeded, while the engine loads "
                       "its model (default 300)."),
        QStringLiteral("s"), QStringLiteral("300"));
    parser.addOptions({portOption, addressOption, keyOption, engineOption, checkpointOption,
                       stepsOption, cfgOption, samplerOption, schedulerOption, workflowOption,
                       timeoutOption, firstTimeoutOption, msgpackOption, messageOption, errorOption,
                       closeOption, delayOption, tokenStatusOption, tokenBodyOption});
    // process() handles --help and --version itself and exits, and it also exits with a message on
    // an unknown option, so none of the code below runs in those cases.
    parser.process(app);
    // Returns 2 so that every failed check below can be written as return usage(...) straight out
    // of main.
    const auto usage = [](const QString &line) {
        std::fprintf(stderr, "sketchmind-service: %s\n", qPrintable(line));
        return 2;
    };

    ServiceOptions options;
    bool ok = true;
    // ok rejects text and negative numbers; the upper bound is needed because quint16 would wrap,
    // turning 70000 into 4464.
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535)
        return usage(QStringLiteral("--port must be 0 to 65535"));
    options.port = quint16(port);
    // setAddress takes only an IPv4 or IPv6 literal, not a host name, so "localhost" is refused
    // here.
    if (!options.address.setAddress(parser.value(addressOption)))
        return usage(QStringLiteral("--address is not an IP address"));

    // The result is a variant holding either the settings or a one-line reason, told apart with
    // get_if.
    auto engine = parseEngineOption(parser.value(engineOption));
    if (const auto *problem = std::get_if<QString>(&engine))
        return usage(QStringLiteral("--engine: ") + *problem);
    options.engine = std::get<EngineSettings>(std::move(engine));
    const bool remote = options.engine.kind != EngineKind::Preview;
    // isSet is true only for options given on the command line, so the defaults of --steps, --cfg,
    // --timeout and --first-timeout never trip this check for the preview engine.
    for (const QCommandLineOption *setting :
         {&checkpointOption, &stepsOption, &cfgOption, &samplerOption, &schedulerOption,
          &workflowOption, &timeoutOption, &firstTimeoutOption}) {
        if (parser.isSet(*setting) && !remote)
            return usage(QStringLiteral("--%1 needs --engine comfyui=URL or a1111=URL")
                             .arg(setting->names().first()));
    }
    options.engine.checkpoint = parser.value(checkpointOption);
    options.engine.sampler = parser.value(samplerOption);
    options.engine.scheduler = parser.value(schedulerOption);
    options.engine.steps = parser.value(stepsOption).toInt(&ok);
    // Checked even for the preview engine; there only the default 20 can reach this point, and it
    // passes.
    if (!ok || options.engine.steps < 1 || options.engine.steps > kMaxSteps)
        return usage(QStringLiteral("--steps must be 1 to %1").arg(kMaxSteps));
    options.engine.cfg = parser.value(cfgOption).toDouble(&ok);
    // Written as a negated range so that a NaN fails too, because every comparison with NaN is
    // false.
    if (!ok || !(options.engine.cfg >= 0 && options.engine.cfg <= kMaxCfg))
        return usage(QStringLiteral("--cfg must be 0 to %1").arg(kMaxCfg));
    const int timeout = parser.value(timeoutOption).toInt(&ok);
    if (!ok || timeout < 1 || timeout > 3600)
        return usage(QStringLiteral("--timeout must be 1 to 3600 seconds"));
    const int firstTimeout = parser.value(firstTimeoutOption).toInt(&ok);
    if (!ok || firstTimeout < 1 || firstTimeout > 3600)
        return usage(QStringLiteral("--first-timeout must be 1 to 3600 seconds"));
    options.engine.timeout = std::chrono::seconds(timeout);
    // The first timeout is never shorter than the normal one: --timeout 600 with the default first
    // timeout of 300 gives 600 for both.
    options.engine.firstTimeout = std::chrono::seconds(std::max(firstTimeout, timeout));
    // The loop above already refuses --workflow without a remote engine; this narrows it further
    // to the comfyui engine kind.
    if (parser.isSet(workflowOption)) {
        if (options.engine.kind != EngineKind::ComfyUi)
            return usage(QStringLiteral("--workflow needs --engine comfyui=URL"));
        auto workflow = loadWorkflowFile(parser.value(workflowOption));
        if (const auto *problem = std::get_if<QString>(&workflow))
            return usage(*problem);
        options.engine.workflow = std::get<nlohmann::json>(std::move(workflow));
        options.engine.workflowName = parser.value(workflowOption);
    }
    // Precedence is --key, then the environment variable when it is non-empty, then the
    // ServiceOptions default; an explicitly empty --key is kept as given.
    if (parser.isSet(keyOption))
        options.key = parser.value(keyOption);
    else if (const QByteArray key = qgetenv("SKETCHMIND_SERVICE_KEY"); !key.isEmpty())
        options.key = QString::fromUtf8(key);
    if (parser.isSet(msgpackOption))
        options.answerFormat = ServiceOptions::Format::MessagePack;
    options.sendMessageFrames = parser.isSet(messageOption);
    if (parser.isSet(errorOption)) {
        const QString value = parser.value(errorOption);
        // The value splits at its first colon: "rate_limited:too many: retry" gives the type
        // "rate_limited" and the reason "too many: retry". Without a colon, indexOf gives -1,
        // left(-1) returns the whole string as the type, and the reason is empty.
        const qsizetype colon = value.indexOf(QLatin1Char(':'));
        options.errorFrame = {value.left(colon), colon < 0 ? QString() : value.mid(colon + 1)};
    }
    if (parser.isSet(closeOption))
        options.closeCode = parser.value(closeOption).toInt();
    // The default of "0" adds no delay.
    options.answerDelay = std::chrono::milliseconds(parser.value(delayOption).toLongLong());
    if (parser.isSet(tokenStatusOption)) {
        options.tokenFailureStatus = parser.value(tokenStatusOption).toInt();
        // The body is read only together with --token-status; --token-body on its own has no
        // effect.
        options.tokenFailureBody = parser.value(tokenBodyOption).toUtf8();
    }

    // The constructor takes its options by value, so the service holds its own copy; the probe
    // callback below reads main's options, not the service's.
    LocalService service(options);
    if (!service.listen()) {
        std::fprintf(stderr, "sketchmind-service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    // Handlers are installed only after a successful bind; until then, and on the early returns
    // above, a signal has its default effect.
    quitOnSignals(app);
    printConsoleLine(lcService, ConsoleLevel::Info,
                     QStringLiteral("sketchmind-service listening on %1 (%2)")
                         .arg(service.baseUrl(), engineDescription(options.engine)));
    // Says at once whether the engine is there and what it is; the service runs either way
    // (an engine started later is used from its first answer).
    EngineProbe probe;
    // With the preview engine nothing is probed and no engine line is printed.
    if (remote) {
        QObject::connect(
            &probe, &EngineProbe::finished, &app, [&options](const EngineProbeResult &result) {
                QString line = result.summary;
                // True only when the kind of server found matches the kind --engine asked for; a
                // mismatch adds a hint naming the expected kind, and finding nothing says that
                // requests fail until the engine answers.
                const bool expected = (result.kind == EngineProbeResult::Kind::ComfyUi &&
                                       options.engine.kind == EngineKind::ComfyUi) ||
                                      (result.kind == EngineProbeResult::Kind::A1111 &&
                                       options.engine.kind == EngineKind::A1111);
                if (result.kind == EngineProbeResult::Kind::Nothing)
                    line += QStringLiteral("; requests fail with engine_unreachable until it "
                                           "answers");
                else if (!expected)
                    line += QStringLiteral("; --engine expects %1")
                                .arg(engineKindName(options.engine.kind));
                printConsoleLine(lcService, ConsoleLevel::Info, QStringLiteral("engine: ") + line);
            });
        probe.probe(options.engine.url);
    }
    // Returns once the signal notifier has called quit, or when anything else ends the loop.
    const int status = app.exec();
    printConsoleLine(lcService, ConsoleLevel::Info, QStringLiteral("sketchmind-service stopped"));
    return status;
}

// sketchmind-render: one sketch through the application's whole path (key record, keychain,
// token, socket, request, result, picture read), written to a file. Exits 0 on success; any
// failure prints one line and exits non-zero.

#include "apikey.h"
#include "boundedread.h"
#include "console.h"
#include "deployment.h"
#include "liveimage.h"
#include "picturedecoder.h"
#include "userdefaults.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QTimer>

#include <cmath>
#include <cstdio>

namespace {

constexpr int kMaxSketchSide = 4096;
constexpr qint64 kMaxSketchBytes = 64 * 1024 * 1024;

void printFailure(const QString &line)
{
    std::fprintf(stderr, "sketchmind-render: %s\n", qPrintable(oneLine(line, 400)));
    std::fflush(stderr);
}

QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// JPEG has no transparency: transparent parts become white, not black.
QImage flattened(const QImage &image)
{
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// Before the event loop runs.
[[noreturn]] void fail(const QString &line, int status = 1)
{
    printFailure(line);
    std::exit(status);
}

// Once the event loop runs: stop it, so threads and sockets wind down in order.
void stop(const QString &line)
{
    if (QCoreApplication::closingDown())
        return;
    printFailure(line);
    QCoreApplication::exit(1);
}

// The request carries a JPEG: a JPEG sketch goes as it is, a PNG is flattened onto white and
// encoded at full quality. Nothing else is read: the sketch is outside bytes too.
QByteArray loadSketch(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read the sketch %1: %2").arg(path, file.errorString()));
    const std::optional<QByteArray> read = readAtMost(file, kMaxSketchBytes);
    if (!read)
        fail(QStringLiteral("the sketch is larger than %1 bytes").arg(kMaxSketchBytes));
    const QByteArray &bytes = *read;
    QString error;
    const std::optional<QImage> image = decodePicture(bytes, &error, kMaxSketchSide);
    if (!image)
        fail(QStringLiteral("cannot read the sketch %1: %2").arg(path, error));
    if (pictureFormat(bytes) == PictureFormat::Jpeg)
        return bytes;
    return encoded(flattened(*image), "JPG", 100);
}

// The output's format follows its suffix (.png, .jpg or .jpeg); any other suffix gets the
// picture's own bytes. `image` is the picture as the session decoded it, within the decoding
// budget (picturedecoder.h): bytes it refused never get here. Whatever is written must decode
// as a picture, or nothing is written.
bool writePicture(const QString &path, const QByteArray &bytes, const QImage &image)
{
    QString error;
    if (image.isNull()) {
        stop(QStringLiteral("the service's answer is not a picture"));
        return false;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    QByteArray out = bytes;
    bool reencoded = true;
    if (suffix == QLatin1String("png") && pictureFormat(bytes) != PictureFormat::Png)
        out = encoded(image, "PNG");
    else if ((suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) &&
             pictureFormat(bytes) != PictureFormat::Jpeg)
        out = encoded(flattened(image), "JPG", 100);
    else
        reencoded = false;
    if (reencoded && !decodePicture(out, &error)) {
        stop(QStringLiteral("cannot encode the picture for %1: %2").arg(path, error));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit()) {
        stop(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    installConsoleHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sketchmind-render"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SKETCHMIND_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Renders one sketch through the Sketchmind service and writes the "
                       "picture."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("SKETCH"), QStringLiteral("PNG or JPEG sketch."));
    const QCommandLineOption promptOption(QStringLiteral("prompt"),
                                          QStringLiteral("Description of the picture."),
                                          QStringLiteral("text"));
    const QCommandLineOption strengthOption(
        QStringLiteral("strength"),
        QStringLiteral("Balance from 0 (sketch) to 1 (description); default 0.73."),
        QStringLiteral("x"), QStringLiteral("0.73"));
    const QCommandLineOption outputOption(
        QStringList{QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Where to write the picture."), QStringLiteral("file"));
    const QCommandLineOption deploymentOption(
        QStringLiteral("deployment"),
        QStringLiteral("Deployment file (default: $SKETCHMIND_DEPLOYMENT, else the local "
                       "service)."),
        QStringLiteral("file"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout"),
                                           QStringLiteral("Seconds to wait (default 60)."),
                                           QStringLiteral("s"), QStringLiteral("60"));
    parser.addOptions(
        {promptOption, strengthOption, outputOption, deploymentOption, timeoutOption});
    parser.process(app);

    if (parser.positionalArguments().size() != 1)
        fail(QStringLiteral("give exactly one SKETCH (see --help)"), 2);
    if (!parser.isSet(promptOption) || !parser.isSet(outputOption))
        fail(QStringLiteral("--prompt and -o are required (see --help)"), 2);
    bool ok = false;
    const double strength = parser.value(strengthOption).toDouble(&ok);
    if (!ok || !std::isfinite(strength) || strength < 0 || strength > 1)
        fail(QStringLiteral("--strength must be a number from 0 to 1"), 2);
    const int timeoutSeconds = parser.value(timeoutOption).toInt(&ok);
    if (!ok || timeoutSeconds <= 0)
        fail(QStringLiteral("--timeout must be a positive number of seconds"), 2);

    const auto deployment = Deployment::select(parser.value(deploymentOption));
    if (const auto *error = std::get_if<QString>(&deployment))
        fail(*error, 2);
    const Deployment &config = std::get<Deployment>(deployment);

    const QByteArray sketch = loadSketch(parser.positionalArguments().first());
    const QString prompt = parser.value(promptOption);
    const QString output = parser.value(outputOption);

    // Failure lines of the key fetch end the run; every line is still printed.
    ApiKey apiKey(config.recordStore, [](const QString &line) {
        printConsoleLine(lcCredentials, ConsoleLevel::Error, line);
        if (line.startsWith(QLatin1String("Error")))
            QMetaObject::invokeMethod(
                qApp, [line] { stop(line); }, Qt::QueuedConnection);
    });
    LiveImage::Setup setup;
    setup.fetchKey = LiveImage::fetcherOf(&apiKey);
    setup.endpoints = config.service;
    LiveImage live(std::move(setup));

    // It waits for the connection, and goes out once its first interval has gone by.
    live.send(sketch, prompt, strength);
    QObject::connect(&live, &LiveImage::errorPrinted, &app,
                     [](const QString &line) { stop(line); });
    QObject::connect(&live, &LiveImage::currentImageChanged, &app, [&] {
        if (!live.hasCurrentImage()) {
            stop(QStringLiteral("the picture named by the result could not be read"));
            return;
        }
        if (!writePicture(output, *live.currentImage(), live.currentPicture()))
            return;
        printConsoleLine(lcApp, ConsoleLevel::Info, QStringLiteral("Wrote ") + output);
        app.quit();
    });
    QTimer::singleShot(std::chrono::seconds(timeoutSeconds), &app, [timeoutSeconds] {
        stop(QStringLiteral("no picture within %1 seconds").arg(timeoutSeconds));
    });
    return app.exec();
}

#include "imagesaver.h"

#include "console.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJSEngine>
#include <QPromise>
#include <QStandardPaths>
#include <QThreadPool>

#include <memory>
#include <optional>
#include <type_traits>

namespace {

// One worker thread, so saves land in the order they were asked for.
QThreadPool &saverPool()
{
    // Destroyed at exit after waiting for the saves still running, so none is cut short.
    static QThreadPool pool;
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

struct Encoded
{
    QByteArray bytes;
    QByteArray suffix;
};

// The bytes to store and their file suffix, or nothing when `bytes` is not a picture.
std::optional<Encoded> encodeForLibrary(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > ImageSaver::maxEncodedBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    if (format.isEmpty() || !size.isValid() ||
        qint64(size.width()) * size.height() > ImageSaver::maxPixels)
        return std::nullopt;
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (format == "jpeg")
        return Encoded{bytes, "jpg"};
    if (format == "png")
        return Encoded{bytes, "png"};
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    if (!QImageWriter(&out, "png").write(image))
        return std::nullopt;
    return Encoded{png, "png"};
}

} // namespace

ImageSaver::ImageSaver(QObject *parent) : QObject(parent), m_printer(printConsoleLine) {}

ImageSaver::~ImageSaver() = default;

void ImageSaver::setPrinter(Printer printer)
{
    m_printer = std::move(printer);
}

QString ImageSaver::libraryPath()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Empty without a home folder: never fall back to "/Sketchmind".
    return pictures.isEmpty() ? QString() : pictures + QStringLiteral("/Sketchmind");
}

void ImageSaver::save(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // The watcher hands the result over to this object's thread, and is destroyed with this
    // object: a save whose saver has gone still completes, with nobody left to tell.
    auto *watcher = new QFutureWatcher<Result>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Result result = watcher->result();
        watcher->deleteLater();
        if (result.outcome != Outcome::NotAPicture)
            saveCompleted(result.outcome == Outcome::Saved, result.path);
        setPending(m_pending - 1);
    });
    auto promise = std::make_shared<QPromise<Result>>();
    watcher->setFuture(promise->future());
    promise->start();
    setPending(m_pending + 1);
    saverPool().start([promise, bytes] {
        promise->addResult(write(bytes, libraryPath()));
        promise->finish();
    });
}

void ImageSaver::saveCompleted(bool ok, const QString &path)
{
    if (m_printer)
        m_printer(QStringLiteral("Save finished!"));
    emit saveFinished(ok, ok ? path : QString());
}

ImageSaver::Result ImageSaver::write(const QByteArray &bytes, const QString &folder)
{
    const std::optional<Encoded> encoded = encodeForLibrary(bytes);
    if (!encoded)
        return {};
    if (folder.isEmpty())
        return {Outcome::Failed, {}, QStringLiteral("no picture folder")};
    if (!QDir().mkpath(folder))
        return {Outcome::Failed, {}, QStringLiteral("cannot create ") + folder};

    const QString stem = QDir(folder).filePath(
        QStringLiteral("Sketchmind-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString suffix = QLatin1Char('.') + QLatin1String(encoded->suffix);
    // A counter keeps saves within the same second apart; the bound only stops a folder that
    // refuses every name from looping forever.
    for (int n = 1; n <= 10000; ++n) {
        const QString path =
            n == 1 ? stem + suffix : stem + QLatin1Char('-') + QString::number(n) + suffix;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                continue;
            return {Outcome::Failed, {}, file.errorString()};
        }
        const bool written = file.write(encoded->bytes) == encoded->bytes.size() && file.flush();
        file.close();
        if (!written || file.error() != QFileDevice::NoError) {
            const QString error = file.errorString();
            // Only our own, incomplete file: NewOnly made it.
            file.remove();
            return {Outcome::Failed, {}, error};
        }
        return {Outcome::Saved, path, {}};
    }
    return {Outcome::Failed, {}, QStringLiteral("no free file name in ") + folder};
}

void ImageSaver::setPending(int pending)
{
    const bool wasBusy = isBusy();
    m_pending = pending;
    if (wasBusy != isBusy())
        emit busyChanged();
}

Photos::Photos(QObject *parent) : QObject(parent), m_printer(printConsoleLine) {}

void Photos::setPrinter(ImageSaver::Printer printer)
{
    m_printer = std::move(printer);
}

void Photos::save(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    auto *saver = new ImageSaver(this);
    saver->setPrinter(m_printer);
    connect(saver, &ImageSaver::saveFinished, this, &Photos::saveFinished);
    connect(saver, &ImageSaver::busyChanged, this, [this, saver] {
        if (saver->isBusy())
            return;
        saver->deleteLater();
        if (--m_savers == 0)
            emit busyChanged();
    });
    if (m_savers++ == 0)
        emit busyChanged();
    saver->save(bytes);
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Photos>);

Photos *Photos::create(QQmlEngine *, QJSEngine *)
{
    static Photos instance(nullptr);
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

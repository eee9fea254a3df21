#include "imagesaver.h"

#include "console.h"
#include "picturedecoder.h"
#include "worker.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QJSEngine>
#include <QPromise>
#include <QStandardPaths>
#include <QUrl>

#include <memory>
#include <type_traits>

namespace {

// One worker, so saves land in the order they were asked for.
Worker &saverWorker()
{
    // Destroyed at exit after running the saves still queued, so none is cut short.
    static Worker worker(QStringLiteral("sketchmind-image-saver"));
    return worker;
}

struct Checked
{
    QByteArray suffix; // empty when the bytes are not a picture
    QString error;
};

// Whether `bytes` are a whole JPEG or PNG the library can take, and its file suffix.
Checked checkPicture(const QByteArray &bytes)
{
    if (bytes.size() > ImageSaver::maxEncodedBytes)
        return {{},
                QStringLiteral("the picture is larger than %1 MiB")
                    .arg(ImageSaver::maxEncodedBytes / (1024 * 1024))};
    QString error;
    if (!decodePicture(bytes, &error))
        return {{}, error};
    return {pictureFormat(bytes) == PictureFormat::Jpeg ? QByteArray("jpg") : QByteArray("png"),
            {}};
}

QString homeRelative(const QString &path)
{
    const QString home = QDir::homePath();
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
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
        if (result.outcome == Outcome::NotAPicture)
            emit saveFinished(false, QString(), result.error);
        else
            saveCompleted(result.outcome == Outcome::Saved, result.path, result.error);
        setPending(m_pending - 1);
    });
    auto promise = std::make_shared<QPromise<Result>>();
    watcher->setFuture(promise->future());
    promise->start();
    setPending(m_pending + 1);
    saverWorker().post([promise, bytes] {
        promise->addResult(write(bytes, libraryPath()));
        promise->finish();
    });
}

void ImageSaver::saveCompleted(bool ok, const QString &path, const QString &error)
{
    if (m_printer)
        m_printer(ok ? QStringLiteral("Save finished!")
                     : QStringLiteral("Error saving image: ") + error);
    emit saveFinished(ok, ok ? path : QString(), ok ? QString() : error);
}

ImageSaver::Result ImageSaver::write(const QByteArray &bytes, const QString &folder)
{
    const Checked picture = checkPicture(bytes);
    if (picture.suffix.isEmpty())
        return {Outcome::NotAPicture, {}, picture.error};
    if (folder.isEmpty())
        return {Outcome::Failed, {}, QStringLiteral("no picture folder")};
    if (!QDir().mkpath(folder))
        return {Outcome::Failed, {}, QStringLiteral("cannot create ") + folder};

    const QString stem = QDir(folder).filePath(
        QStringLiteral("Sketchmind-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    const QString suffix = QLatin1Char('.') + QLatin1String(picture.suffix);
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
        const bool written = file.write(bytes) == bytes.size() && file.flush();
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

SaveNotice SaveNotice::of(bool ok, const QString &path, const QString &error)
{
    if (!ok)
        return {QStringLiteral("Not saved: ") +
                    (error.isEmpty() ? QStringLiteral("unknown error") : error),
                {},
                true};
    const QFileInfo file(path);
    return {
        QStringLiteral("Saved %1 in %2").arg(file.fileName(), homeRelative(file.absolutePath())),
        file.absolutePath(), false};
}

Photos::Photos(QObject *parent) : QObject(parent), m_printer(printConsoleLine)
{
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, &Photos::dismissNotice);
    connect(this, &Photos::saveFinished, this,
            [this](bool ok, const QString &path, const QString &error) {
                showNotice(SaveNotice::of(ok, path, error));
            });
}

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

bool Photos::canOpenFolder() const
{
    // Qt hands a folder to xdg-open on this desktop family.
    static const bool hasOpener =
        !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty();
    return !m_notice.folder.isEmpty() && hasOpener;
}

bool Photos::openFolder()
{
    if (m_notice.folder.isEmpty())
        return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(m_notice.folder)))
        return true;
    showNotice({QStringLiteral("Could not open %1").arg(homeRelative(m_notice.folder)), {}, true});
    return false;
}

void Photos::dismissNotice()
{
    m_noticeTimer.stop();
    if (!m_noticeVisible)
        return;
    m_noticeVisible = false;
    emit noticeChanged();
}

void Photos::showNotice(const SaveNotice &notice)
{
    m_notice = notice;
    m_noticeVisible = true;
    m_noticeTimer.start(notice.failed ? failureNoticeMs : noticeMs);
    emit noticeChanged();
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Photos>);

Photos *Photos::create(QQmlEngine *, QJSEngine *)
{
    static Photos instance(nullptr);
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

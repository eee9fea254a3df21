/*
 * Saves encoded pictures to disk without blocking the GUI thread. ImageSaver wraps each save in a
 * job, runs it on one shared worker thread through a QPromise, and handles the result back on its
 * own thread with a QFutureWatcher. There it prints, emits signals and counts pending jobs to
 * drive busy. write() adds new numbered files to the library and consults a digest ledger to skip
 * pictures already there; writeAs() replaces a chosen file through targetFor() and QSaveFile.
 * Photos, the QML singleton, makes one ImageSaver per request, shares one ledger among them,
 * deletes each once it is idle and turns results into timed notices.
 */
#include "imagesaver.h"

#include "console.h"
#include "picturedecoder.h"
#include "userdefaults.h"
#include "worker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QImageWriter>
#include <QJSEngine>
#include <QPainter>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <memory>
#include <type_traits>

namespace {

// The folder of the last "save as", in the settings file.
constexpr const char *saveAsFolderKey = "saveAsFolder";

// One worker, so saves land in the order they were asked for.
Worker &saverWorker()
{
    // Destroyed at exit after running the saves still queued, so none is cut short.
    static Worker worker(QStringLiteral("sketchmind-image-saver"));
    return worker;
}

// The result of checkPicture: a non-empty suffix is the success flag, and error explains an empty
// one.
struct Checked
{
    QByteArray suffix; // empty when the bytes are not a picture
    QString error;
};

// Whether `bytes` are a whole JPEG or PNG the library can take, and its file suffix.
Checked checkPicture(const QByteArray &bytes)
{
    // The size is checked first, so oversized input never reaches the decoder; 64 * 1024 * 1024 /
    // (1024 * 1024) gives "larger than 64 MiB".
    if (bytes.size() > ImageSaver::maxEncodedBytes)
        return {{},
                QStringLiteral("the picture is larger than %1 MiB")
                    .arg(ImageSaver::maxEncodedBytes / (1024 * 1024))};
    QString error;
    if (!decodePicture(bytes, &error))
        return {{}, error};
    // Anything that decoded and is not JPEG is stored as .png.
    return {pictureFormat(bytes) == PictureFormat::Jpeg ? QByteArray("jpg") : QByteArray("png"),
            {}};
}

// Whether the file at `path` holds exactly `bytes`.
bool holds(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Comparing sizes first rejects a changed file without reading its contents.
    if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size())
        return false;
    // Asking for one byte more than expected makes a file that grew after size() return extra
    // bytes and fail the comparison.
    return file.read(bytes.size() + 1) == bytes;
}

} // namespace

ImageSaver::ImageSaver(QObject *parent) : QObject(parent) {}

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

QString ImageSaver::dialogPath(const QUrl &file)
{
    if (file.isLocalFile())
        return file.toLocalFile();
    // A bare absolute path such as "/home/a/b/../c.png" is cleaned to "/home/a/c.png"; relative
    // paths and URLs with a scheme or host give empty.
    if (file.scheme().isEmpty() && file.host().isEmpty() && QDir::isAbsolutePath(file.path()))
        return QDir::cleanPath(file.path());
    return {};
}

QString ImageSaver::homeRelative(const QString &path)
{
    const QString home = QDir::homePath();
    // A home of "/" would match every absolute path, and the appended '/' stops "/home/ann" from
    // matching "/home/anna/x"; "/home/ann/Pictures" becomes "~/Pictures".
    if (home.size() > 1 && path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

void ImageSaver::save(const QByteArray &bytes, std::shared_ptr<Ledger> ledger)
{
    if (bytes.isEmpty())
        return;
    start([bytes, ledger = std::move(ledger)] {
        if (!ledger)
            return write(bytes, libraryPath());
        // About a millisecond for a result of a few hundred KiB; the digests are a few dozen
        // bytes a picture, kept for the session.
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        // An unknown digest gives an empty path, so write() skips the file check. Only a Saved
        // outcome is recorded, so a failed save can be retried, and a later save replaces a stale
        // entry.
        Result result = write(bytes, libraryPath(), ledger->value(digest));
        if (result.outcome == Outcome::Saved)
            ledger->insert(digest, result.path);
        return result;
    });
}

void ImageSaver::saveAs(const QByteArray &bytes, const QString &path)
{
    // No ledger here: a "save as" always writes, even a picture saved before.
    start([bytes, path] { return writeAs(bytes, path); });
}

void ImageSaver::start(std::function<Result()> job)
{
    // The watcher hands the result over to this object's thread, and is destroyed with this
    // object: a save whose saver has gone still completes, with nobody left to tell.
    auto *watcher = new QFutureWatcher<Result>(this);
    // The lambda's context is this, so it runs on this object's thread; the result is copied out
    // before the watcher is scheduled for deletion.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const Result result = watcher->result();
        watcher->deleteLater();
        if (result.outcome == Outcome::NotAPicture) {
            emit saveFinished(false, QString(), result.error);
        } else if (result.outcome == Outcome::AlreadySaved) {
            const QString line = QStringLiteral("Already saved as ") + result.path;
            if (m_printer)
                m_printer(line);
            else
                printConsoleLine(lcUi, ConsoleLevel::Info, line);
            emit alreadySaved(result.path);
        } else {
            saveCompleted(result.outcome == Outcome::Saved, result.path, result.error);
        }
        // The decrement comes after the result signals, so a listener that deletes the saver once
        // it is idle has already seen the outcome.
        setPending(m_pending - 1);
    });
    // QPromise can only be moved; the shared_ptr lets the job lambda be copied and keeps the
    // promise alive until the worker is done with it.
    auto promise = std::make_shared<QPromise<Result>>();
    watcher->setFuture(promise->future());
    promise->start();
    // The count rises before the job is posted, so busy is already true before any result can
    // arrive.
    setPending(m_pending + 1);
    saverWorker().post([promise, job = std::move(job)] {
        // One result, then finish: the watcher's finished fires once with exactly that result.
        promise->addResult(job());
        promise->finish();
    });
}

void ImageSaver::saveCompleted(bool ok, const QString &path, const QString &error)
{
    const QString line =
        ok ? QStringLiteral("Save finished!") : QStringLiteral("Error saving image: ") + error;
    if (m_printer)
        m_printer(line);
    else
        printConsoleLine(lcUi, ok ? ConsoleLevel::Info : ConsoleLevel::Error, line);
    // path is passed only on success and error only on failure, whatever the caller gave.
    emit saveFinished(ok, ok ? path : QString(), ok ? QString() : error);
}

ImageSaver::Result ImageSaver::write(const QByteArray &bytes, const QString &folder,
                                     const QString &alreadyAt)
{
    // When the file the ledger names still holds these exact bytes, nothing is decoded or written;
    // if it was deleted or edited, a new file is made.
    if (!alreadyAt.isEmpty() && holds(alreadyAt, bytes))
        return {Outcome::AlreadySaved, alreadyAt, {}};
    // Checking before touching the folder means bytes that are not a picture never create the
    // library folder.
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
        // NewOnly refuses an existing name, so an earlier file is never overwritten; a taken name
        // moves on to "-2", "-3" and so on, while any other open failure ends the save.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (QFileInfo::exists(path))
                continue;
            return {Outcome::Failed, {}, file.errorString()};
        }
        const bool written = file.write(bytes) == bytes.size() && file.flush();
        file.close();
        // close() flushes again, so a failure there shows up only through file.error().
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

ImageSaver::Target ImageSaver::targetFor(const QString &chosen, PictureFormat own)
{
    // A path ending in "/" has an empty file name and is refused.
    const QFileInfo info(chosen);
    if (chosen.isEmpty() || info.fileName().isEmpty())
        return {{}, own, QStringLiteral("no file name")};
    const QString suffix = info.suffix();
    // "/tmp/cat" for a JPEG becomes "/tmp/cat.jpg"; only the last suffix counts, so "cat.tar.png"
    // is PNG.
    if (suffix.isEmpty())
        return {chosen +
                    (own == PictureFormat::Jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png")),
                own,
                {}};
    if (suffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        return {chosen, PictureFormat::Png, {}};
    if (suffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0 ||
        suffix.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
        return {chosen, PictureFormat::Jpeg, {}};
    return {{},
            own,
            QStringLiteral("pictures are saved as PNG or JPEG: end the name in .png, .jpg or "
                           ".jpeg, not .%1")
                .arg(suffix)};
}

ImageSaver::Result ImageSaver::writeAs(const QByteArray &bytes, const QString &chosen)
{
    // Oversized input borrows checkPicture only for its message; decoding is never attempted.
    if (bytes.size() > maxEncodedBytes)
        return {Outcome::NotAPicture, {}, checkPicture(bytes).error};
    QString error;
    const std::optional<QImage> image = decodePicture(bytes, &error);
    const std::optional<PictureFormat> own = pictureFormat(bytes);
    // Both are needed: the picture's own format decides whether the original bytes can be written
    // unchanged.
    if (!image || !own)
        return {Outcome::NotAPicture, {}, error};
    const Target target = targetFor(chosen, *own);
    if (!target.error.isEmpty())
        return {Outcome::Failed, {}, target.error};

    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an existing file as it was.
    QSaveFile file(target.path);
    if (!file.open(QIODevice::WriteOnly))
        return {Outcome::Failed, {}, file.errorString()};
    if (target.format == *own) {
        // The picture as it came, not a copy that lost something on the way.
        if (file.write(bytes) != bytes.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return {Outcome::Failed, {}, reason};
        }
    } else {
        QImage pixels = *image;
        if (target.format == PictureFormat::Jpeg && pixels.hasAlphaChannel()) {
            // JPEG has no transparency: what shows through is white, as on screen.
            QImage opaque(pixels.size(), QImage::Format_RGB32);
            opaque.fill(Qt::white);
            QPainter painter(&opaque);
            painter.drawImage(0, 0, pixels);
            painter.end();
            pixels = opaque;
        }
        // The writer encodes into the QSaveFile, so a re-encoded picture is also committed in one
        // step.
        QImageWriter writer(&file, target.format == PictureFormat::Jpeg ? "jpeg" : "png");
        if (target.format == PictureFormat::Jpeg)
            writer.setQuality(95);
        if (!writer.write(pixels)) {
            file.cancelWriting();
            return {Outcome::Failed, {}, writer.errorString()};
        }
    }
    if (!file.commit())
        return {Outcome::Failed, {}, file.errorString()};
    return {Outcome::Saved, target.path, {}};
}

void ImageSaver::setPending(int pending)
{
    // busyChanged fires only when the count crosses zero: 1 to 2 emits nothing, 1 to 0 emits once.
    const bool wasBusy = isBusy();
    m_pending = pending;
    if (wasBusy != isBusy())
        emit busyChanged();
}

SaveNotice SaveNotice::of(bool ok, const QString &path, const QString &error)
{
    // A failure notice has no folder, so canOpenFolder is false and openFolder does nothing.
    if (!ok)
        return {QStringLiteral("Not saved: ") +
                    (error.isEmpty() ? QStringLiteral("unknown error") : error),
                {},
                true};
    const QFileInfo file(path);
    // "/home/ann/Pictures/Sketchmind/x.png" reads "Saved x.png in ~/Pictures/Sketchmind", while
    // folder keeps the absolute path.
    return {QStringLiteral("Saved %1 in %2")
                .arg(file.fileName(), ImageSaver::homeRelative(file.absolutePath())),
            file.absolutePath(), false};
}

SaveNotice SaveNotice::alreadyAt(const QString &path)
{
    const QFileInfo file(path);
    return {QStringLiteral("Already saved as %1 in %2")
                .arg(file.fileName(), ImageSaver::homeRelative(file.absolutePath())),
            file.absolutePath(), false};
}

Photos::Photos(QObject *parent) : QObject(parent)
{
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, &Photos::dismissNotice);
    // Every saveFinished from any saver replaces the current notice.
    connect(this, &Photos::saveFinished, this,
            [this](bool ok, const QString &path, const QString &error) {
                showNotice(SaveNotice::of(ok, path, error));
            });
}

void Photos::setPrinter(ImageSaver::Printer printer)
{
    m_printer = std::move(printer);
}

ImageSaver *Photos::makeSaver()
{
    // The printer is copied at creation, so a later setPrinter reaches only savers made after it.
    auto *saver = new ImageSaver(this);
    saver->setPrinter(m_printer);
    connect(saver, &ImageSaver::saveFinished, this, &Photos::saveFinished);
    connect(saver, &ImageSaver::alreadySaved, this,
            [this](const QString &path) { showNotice(SaveNotice::alreadyAt(path)); });
    // deleteLater, because this runs inside the saver's own signal; Photos stays busy until its
    // last saver has gone idle.
    connect(saver, &ImageSaver::busyChanged, this, [this, saver] {
        if (saver->isBusy())
            return;
        saver->deleteLater();
        if (--m_savers == 0)
            emit busyChanged();
    });
    // Post-increment: busyChanged fires only when the count goes from 0 to 1.
    if (m_savers++ == 0)
        emit busyChanged();
    return saver;
}

void Photos::save(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Every library save shares m_savedAt, so a picture is recognised across savers for the whole
    // session.
    makeSaver()->save(bytes, m_savedAt);
}

void Photos::saveAs(const QByteArray &bytes, const QUrl &file)
{
    if (bytes.isEmpty())
        return;
    const QString path = ImageSaver::dialogPath(file);
    if (path.isEmpty()) {
        showNotice(SaveNotice::of(false, {}, QStringLiteral("only files on this computer")));
        return;
    }
    ImageSaver *saver = makeSaver();
    // This extra connection lives and dies with this saver; the folder is written only when it
    // differs, which avoids a needless write and signal.
    connect(saver, &ImageSaver::saveFinished, this, [this](bool ok, const QString &path) {
        if (!ok)
            return;
        const QString folder = QFileInfo(path).absolutePath();
        // A missing setting is an empty optional, which never equals a folder, so the first
        // successful "save as" always stores it.
        if (UserDefaults::stringValue(QString::fromLatin1(saveAsFolderKey)) != folder) {
            UserDefaults::setValue(QString::fromLatin1(saveAsFolderKey), folder);
            emit saveAsFolderChanged();
        }
    });
    saver->saveAs(bytes, path);
}

QString Photos::suggestedName(const QByteArray &bytes) const
{
    // Same stem as write(), without the counter; anything not recognised as JPEG is named .png.
    return QStringLiteral("Sketchmind-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           (pictureFormat(bytes) == PictureFormat::Jpeg ? QStringLiteral(".jpg")
                                                        : QStringLiteral(".png"));
}

QUrl Photos::saveAsFolder() const
{
    const std::optional<QString> folder =
        UserDefaults::stringValue(QString::fromLatin1(saveAsFolderKey));
    // A remembered folder that was removed since then falls back to Pictures, or to home.
    if (folder && !folder->isEmpty() && QFileInfo(*folder).isDir())
        return QUrl::fromLocalFile(*folder);
    // A dialog shown a folder that does not exist opens wherever the process happens to be.
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QUrl::fromLocalFile(QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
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
    // The failure notice carries no folder, which hides the open-folder action.
    showNotice({QStringLiteral("Could not open %1").arg(ImageSaver::homeRelative(m_notice.folder)),
                {},
                true});
    return false;
}

void Photos::dismissNotice()
{
    // The timer is stopped even when nothing is visible, so a pending timeout cannot fire later.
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
    // Restarting the single-shot timer gives each new notice its full time, 5 s or 9 s after a
    // failure.
    m_noticeTimer.start(notice.failed ? failureNoticeMs : noticeMs);
    emit noticeChanged();
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Photos>);

Photos *Photos::create(QQmlEngine *, QJSEngine *)
{
    static Photos instance(nullptr);
    // CppOwnership keeps the QML engine from deleting this function-local static, as with Ideas.
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

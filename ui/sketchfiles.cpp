/*
 * Carries pictures into the drawing and the sketch out to PNG files. Drops and pastes go through
 * sourceOf(), which sorts mime data into encoded bytes, a local file path or a refusal.
 * placeFrom(), openPicture() and drawOver() then hand the picture to the view model.
 * exportSketch() checks the chosen path, remembers the size and posts the PNG writing to a worker
 * thread. The outcome comes back queued to the GUI thread in exportFinished(). Refusals and
 * results set the notice fields, which a single-shot timer clears. Folders and export size are
 * read from and written to UserDefaults.
 */
#include "sketchfiles.h"

#include "canvasview.h"
#include "console.h"
#include "drawingcanvasviewmodel.h"
#include "imagesaver.h"
#include "sketchexport.h"
#include "userdefaults.h"
#include "worker.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>

#include <algorithm>

namespace {

constexpr const char *openFolderKey = "openFolder";
constexpr const char *exportFolderKey = "exportFolder";
constexpr const char *exportSideKey = "exportSide";

// A stored folder is used only while it still exists as a directory. Otherwise the standard
// location is used, and if that is missing too, the home folder.
QUrl folderSetting(const char *key, QStandardPaths::StandardLocation fallback)
{
    const std::optional<QString> folder = UserDefaults::stringValue(QString::fromLatin1(key));
    if (folder && !folder->isEmpty() && QFileInfo(*folder).isDir())
        return QUrl::fromLocalFile(*folder);
    // A dialog shown a folder that does not exist opens wherever the process happens to be.
    const QString standard = QStandardPaths::writableLocation(fallback);
    return QUrl::fromLocalFile(QFileInfo(standard).isDir() ? standard : QDir::homePath());
}

} // namespace

// The first image format holding non-empty data wins, checked in the order png, jpeg, jpg. A
// format present but empty falls through to the next. If no format has data, the first local file
// among the URLs is taken. When every URL is remote, the result is a refusal.
SketchFiles::Source SketchFiles::sourceOf(const QMimeData *mime)
{
    if (!mime)
        return {{}, {}, QStringLiteral("there is nothing to take")};
    // The encoded picture itself: nothing to convert, nothing another image plugin decodes.
    for (const char *format : {"image/png", "image/jpeg", "image/jpg"}) {
        const QString type = QString::fromLatin1(format);
        if (mime->hasFormat(type)) {
            const QByteArray bytes = mime->data(type);
            if (!bytes.isEmpty())
                return {bytes, {}, {}};
        }
    }
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            if (url.isLocalFile())
                return {{}, url.toLocalFile(), {}};
        }
        return {{}, {}, QStringLiteral("only a file on this computer can be placed")};
    }
    return {{}, {}, QStringLiteral("no JPEG or PNG picture or file in it")};
}

// Only the presence of a format is checked. This can say yes where sourceOf() later refuses, for
// example when an image format is present with empty data; the refusal then shows as a notice at
// drop.
bool SketchFiles::mayHoldPicture(const QMimeData *mime)
{
    if (!mime)
        return false;
    for (const char *format : {"image/png", "image/jpeg", "image/jpg"}) {
        if (mime->hasFormat(QString::fromLatin1(format)))
            return true;
    }
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.cbegin(), urls.cend(),
                       [](const QUrl &url) { return url.isLocalFile(); });
}

SketchFiles::SketchFiles(DrawingCanvasViewModel *viewModel, QObject *parent)
    : QObject(parent), m_viewModel(viewModel),
      // Exports can wait a moment for the stroke and the request in flight.
      m_worker(std::make_unique<Worker>(QStringLiteral("sketchmind-export"), 5))
{
    // Single-shot, so each notice hides once unless showNotice() starts the timer again.
    m_noticeTimer.setSingleShot(true);
    connect(&m_noticeTimer, &QTimer::timeout, this, &SketchFiles::dismissNotice);
    // View-model refusals get the same "Picture not placed" prefix as local ones. They are
    // connected only if a view model is given here.
    if (m_viewModel)
        connect(m_viewModel, &DrawingCanvasViewModel::pictureRefused, this,
                [this](const QString &reason) {
                    showNotice(QStringLiteral("Picture not placed: ") + reason, true);
                });
}

// Runs the exports asked for to their end: a file asked for is never left half written.
SketchFiles::~SketchFiles() = default;

QList<int> SketchFiles::exportSides()
{
    return SketchExport::sides();
}

// Example: with sides 1024, 2048 and 4096 and a current side of 4096, this gives 4096, 1024, 2048.
// Filter index 0 thus maps to the current side in both exportFilters() and exportSideAt().
QList<int> SketchFiles::offeredSides() const
{
    QList<int> sides = exportSides();
    const int current = exportSide();
    sides.removeAll(current);
    sides.prepend(current);
    return sides;
}

QStringList SketchFiles::exportFilters() const
{
    QStringList filters;
    for (const int side : offeredSides())
        filters.append(tr("PNG, %1 × %1 pixels (*.png)").arg(side));
    return filters;
}

// The setting is read as a double and truncated. A missing value, or one no longer among
// exportSides(), falls back to 2048.
int SketchFiles::exportSide() const
{
    const std::optional<double> side =
        UserDefaults::doubleValue(QString::fromLatin1(exportSideKey));
    if (side && exportSides().contains(int(*side)))
        return int(*side);
    return 2048;
}

// An unlisted side is ignored. Nothing is written and no signal is sent when the side is
// unchanged. The signal also refreshes exportFilters.
void SketchFiles::setExportSide(int side)
{
    if (!exportSides().contains(side) || side == exportSide())
        return;
    UserDefaults::setValue(QString::fromLatin1(exportSideKey), side);
    emit exportSideChanged();
}

QUrl SketchFiles::openFolder() const
{
    return folderSetting(openFolderKey, QStandardPaths::PicturesLocation);
}

QUrl SketchFiles::exportFolder() const
{
    return folderSetting(exportFolderKey, QStandardPaths::PicturesLocation);
}

void SketchFiles::rememberFolder(const char *key, const QString &file)
{
    const QString folder = QFileInfo(file).absolutePath();
    // The optional equals the folder only when a value is stored and matches. foldersChanged is
    // emitted just when the setting really changes.
    if (UserDefaults::stringValue(QString::fromLatin1(key)) == folder)
        return;
    UserDefaults::setValue(QString::fromLatin1(key), folder);
    emit foldersChanged();
}

void SketchFiles::openPicture(const QUrl &file)
{
    const QString path = ImageSaver::dialogPath(file);
    if (path.isEmpty()) {
        showNotice(QStringLiteral("Picture not placed: only a file on this computer can be "
                                  "placed"),
                   true);
        return;
    }
    // The folder is remembered before the picture is placed. A later refusal from the view model
    // arrives through pictureRefused and does not undo it.
    rememberFolder(openFolderKey, path);
    if (m_viewModel)
        m_viewModel->placePictureFile(path);
}

void SketchFiles::pastePicture()
{
    // The clipboard may hold no mime data; sourceOf() turns null into a refusal.
    placeFrom(QGuiApplication::clipboard()->mimeData());
}

void SketchFiles::placeFrom(const QMimeData *mime)
{
    const Source source = sourceOf(mime);
    // The refusal notice comes before the view-model check, so a bad source is reported even
    // without a view model.
    if (!source.error.isEmpty()) {
        showNotice(QStringLiteral("Picture not placed: ") + source.error, true);
        return;
    }
    if (!m_viewModel)
        return;
    // sourceOf() fills only one of path and bytes, and the path is tried first.
    if (!source.path.isEmpty())
        m_viewModel->placePictureFile(source.path);
    else
        m_viewModel->placePicture(source.bytes);
}

void SketchFiles::drawOver(const QByteArray &bytes)
{
    if (bytes.isEmpty()) {
        showNotice(QStringLiteral("Picture not placed: there is no picture"), true);
        return;
    }
    if (m_viewModel)
        m_viewModel->placePicture(bytes);
}

void SketchFiles::removePicture()
{
    // With no picture on the canvas there is nothing to say, so this returns silently.
    if (!m_viewModel || !m_viewModel->canvasView() || !m_viewModel->canvasView()->hasPicture())
        return;
    if (!m_viewModel->removePicture())
        showNotice(QStringLiteral("Picture not removed: the stored drawing is still being "
                                  "restored"),
                   true);
}

void SketchFiles::exportSketch(const QUrl &file, int side)
{
    QString error;
    std::optional<QString> path;
    const QString chosen = ImageSaver::dialogPath(file);
    if (chosen.isEmpty())
        error = QStringLiteral("only a file on this computer can be written");
    else
        path = SketchExport::pngPath(chosen, &error);
    // Every early failure goes through exportFinished(), giving the same log line, notice and
    // exported(false) as a failed write. When neither dialogPath() nor pngPath() supplied a
    // reason, the reason is that there is no drawing.
    if (!path || !m_viewModel || !m_viewModel->canvasView()) {
        if (error.isEmpty())
            error = QStringLiteral("there is no drawing");
        exportFinished({}, side, error);
        return;
    }
    // The size is remembered only once there is a path to write to.
    setExportSide(side);
    // exportingChanged fires only on the step from 0 to 1 and, in the queued call, from 1 to 0.
    // Overlapping exports keep exporting true throughout.
    if (++m_exports == 1)
        emit exportingChanged();
    // The drawing as it is now; strokes made meanwhile are not in this export.
    m_worker->post([self = QPointer(this), drawing = m_viewModel->canvasView()->drawing(), side,
                    path = *path] {
        const QString error = SketchExport::write(drawing, side, path);
        // The call is queued to self's thread, the GUI thread, so m_exports and the notice are
        // only touched there.
        QMetaObject::invokeMethod(
            self,
            [self, path, side, error] {
                if (--self->m_exports == 0)
                    emit self->exportingChanged();
                self->exportFinished(path, side, error);
            },
            Qt::QueuedConnection);
    });
}

void SketchFiles::exportFinished(const QString &path, int side, const QString &error)
{
    // A failure is logged, shown for the longer failure time and reported without a path.
    if (!error.isEmpty()) {
        printConsoleLine(lcUi, ConsoleLevel::Error,
                         QStringLiteral("Error exporting sketch: ") + error);
        showNotice(QStringLiteral("Not exported: ") + error, true);
        emit exported(false, QString(), error);
        return;
    }
    // Only a written file updates the export folder. Example: "a.png" at side 2048 shows "Exported
    // a.png (2048 × 2048) in " followed by its folder relative to home.
    rememberFolder(exportFolderKey, path);
    const QFileInfo info(path);
    printConsoleLine(lcUi, ConsoleLevel::Info, QStringLiteral("Sketch exported to ") + path);
    showNotice(QStringLiteral("Exported %1 (%2 × %2) in %3")
                   .arg(info.fileName())
                   .arg(side)
                   .arg(ImageSaver::homeRelative(info.absolutePath())),
               false);
    emit exported(true, path, QString());
}

QString SketchFiles::suggestedExportName() const
{
    // Local time to the second, so two names asked for within the same second are equal.
    return QStringLiteral("Sketch-") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) +
           QStringLiteral(".png");
}

void SketchFiles::dismissNotice()
{
    // The timer is stopped first, so a manual dismiss is not followed by a stale timeout.
    // noticeChanged fires only if something was shown.
    m_noticeTimer.stop();
    if (!m_noticeVisible)
        return;
    m_noticeVisible = false;
    emit noticeChanged();
}

void SketchFiles::showNotice(const QString &text, bool failed)
{
    m_noticeText = text;
    m_noticeFailed = failed;
    m_noticeVisible = true;
    // A new notice replaces the one shown and restarts the timer: 9000 ms for a failure, 5000 ms
    // otherwise.
    m_noticeTimer.start(failed ? failureNoticeMs : noticeMs);
    emit noticeChanged();
}

void SketchFiles::waitForExports()
{
    // This returns once the worker is idle. The queued exportFinished() calls still need the event
    // loop before exported() is emitted.
    m_worker->waitForIdle();
}

PictureDropArea::PictureDropArea(QQuickItem *parent) : QQuickItem(parent)
{
    // Without this flag the item receives no drag or drop events.
    setFlag(ItemAcceptsDrops, true);
}

void PictureDropArea::setFiles(SketchFiles *files)
{
    if (files == m_files)
        return;
    m_files = files;
    emit filesChanged();
}

void PictureDropArea::setContainsDrag(bool contains)
{
    if (contains == m_containsDrag)
        return;
    m_containsDrag = contains;
    emit containsDragChanged();
}

void PictureDropArea::dragEnterEvent(QDragEnterEvent *event)
{
    // Only what could be a picture; whether it is one is known once it is dropped.
    if (!m_files || !SketchFiles::mayHoldPicture(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setContainsDrag(true);
}

void PictureDropArea::dragMoveEvent(QDragMoveEvent *event)
{
    // Entry already filtered the data, so every move inside is accepted.
    event->acceptProposedAction();
}

void PictureDropArea::dragLeaveEvent(QDragLeaveEvent *)
{
    setContainsDrag(false);
}

void PictureDropArea::dropEvent(QDropEvent *event)
{
    // Cleared before anything else, so the highlight goes even when files has been destroyed
    // meanwhile.
    setContainsDrag(false);
    if (!m_files)
        return;
    m_files->placeFrom(event->mimeData());
    event->acceptProposedAction();
}

/*
 * Owns the canvas, the tool picker, a background worker and a DrawingWriter for the drawing file
 * in the app data directory. At construction it moves a drawing left in Documents, reads the
 * stored bytes and, with a canvas, parses and renders them on the worker, opening the writer with
 * the parsed contents before the rendering lands. A file that cannot be read is renamed aside
 * before the writer opens empty, or the writer stays closed. Each canvas change notification lands
 * in updateDrawingData, which takes the changes, encodes a JPEG snapshot on the worker and, on
 * delivery, publishes drawingData and appends the changes through the writer. Live snapshots and
 * picture loading also run on the worker and come back as queued calls.
 */
#include "drawingcanvasviewmodel.h"

#include "boundedread.h"
#include "canvasview.h"
#include "console.h"
#include "jpegencoder.h"
#include "toolpicker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

DrawingCanvasViewModel::DrawingCanvasViewModel(CanvasView *canvasView, QObject *parent,
                                               RestoreHook restoreHook)
    : QObject(parent),
      m_worker(std::make_unique<Worker>(QStringLiteral("sketchmind-drawing-worker"))),
      m_restoreHook(std::move(restoreHook))
{
    // Runs before the path is read, so a drawing moved here from Documents is loaded on this same
    // start.
    moveFromDocuments();
    const QString path = drawingFilePath();
    // Write errors can be reported from outside this call, so they are relayed to setSaveError by
    // a queued call on this object.
    m_writer = std::make_unique<DrawingWriter>(
        path,
        [](ConsoleLevel level, const QString &line) { printConsoleLine(lcDrawing, level, line); },
        [self = QPointer(this)](const QString &error) {
            QMetaObject::invokeMethod(
                self, [self, error] { self->setSaveError(error); }, Qt::QueuedConnection);
        });
    // Single-shot: setSaveError starts it again after each failed write, so retries follow one
    // another at this interval.
    m_saveRetry.setSingleShot(true);
    m_saveRetry.setInterval(defaultSaveRetryInterval);
    connect(&m_saveRetry, &QTimer::timeout, this, &DrawingCanvasViewModel::retrySave);
    m_drawingData.reset();
    m_toolPicker = new ToolPicker(this);
    m_canvasView = canvasView;
    if (canvasView) {
        // The view model becomes the canvas's QObject parent, so the canvas lives as long as the
        // view model, not as long as any view showing it.
        canvasView->setParent(this);
        canvasView->setBackgroundColor(Qt::white);
        // A liveStrokeChanged that arrives when no stroke is in progress is not forwarded as a
        // live change.
        connect(canvasView, &CanvasView::liveStrokeChanged, this, [this] {
            if (m_canvasView && m_canvasView->isStrokeInProgress())
                emit liveStrokeChanged();
        });
        connect(canvasView, &CanvasView::restoringChanged, this,
                &DrawingCanvasViewModel::restoringChanged);
    }
    // With no data directory the writer is never opened, so nothing is saved this run.
    if (path.isEmpty())
        return; // one line printed; nothing to read, nowhere to write
    QString error;
    // Only the raw bytes are read here; they are parsed later, on the worker or in
    // settleStoredDrawing.
    m_drawingData = loadDrawing(drawingFileName, &error);
    if (m_drawingData) {
        // Kept until parsed; storedDrawingRead, restoreFailed and settleStoredDrawing clear it,
        // and an empty m_stored tells settleStoredDrawing there is nothing left to settle.
        m_stored = *m_drawingData;
        if (m_canvasView) {
            // Set before the job is posted, so isRestoring is already true when the constructor
            // returns.
            m_canvasView->setRestoring(true);
            startRestore();
        } else {
            // Without a canvas there is nothing to draw into; the bytes are only parsed, at once,
            // to open the writer.
            settleStoredDrawing();
        }
        return;
    }
    // QFileInfo::exists follows links and is false for a dangling one, so the isSymLink test sends
    // such a link down the unreadable path instead of treating it as a first start.
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink()) {
        // How every first start begins: no error.
        printConsoleLine(lcDrawing, ConsoleLevel::Debug,
                         QStringLiteral("Error loading drawing: ") + error);
        // Opened with no earlier contents: the first save creates the file.
        m_writer->open(std::nullopt);
        return;
    }
    // There, but not to be read: kept aside before anything may be written in its place.
    const QString aside = keepAsideUnreadableFile();
    printConsoleLine(
        lcDrawing, ConsoleLevel::Error,
        QStringLiteral("Error loading drawing: ") + error +
            (aside.isEmpty() ? QString() : QStringLiteral("; the file was kept as ") + aside));
    // When the rename fails the writer stays closed, so nothing is written in place of the
    // unreadable file this run.
    if (!aside.isEmpty())
        m_writer->open(std::nullopt);
}

DrawingCanvasViewModel::~DrawingCanvasViewModel()
{
    // A restore in progress gives up here, and no snapshot nobody will send is encoded.
    m_worker.reset();
    // If the restore never reached storedDrawingRead, the bytes are parsed here so the writer is
    // open for the final append below.
    settleStoredDrawing();
    // Changes whose snapshot never ran are saved too.
    if (m_canvasView)
        m_changesAfterSnapshot += m_canvasView->takeChanges();
    // The writer is destroyed only after this last append has been handed to it.
    startSave();
    m_writer.reset();
}

// Callers take an empty result as nowhere to read from or write to; the error line is printed once
// per call.
QString DrawingCanvasViewModel::dataDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty()) {
        printConsoleLine(lcDrawing, ConsoleLevel::Error,
                         QStringLiteral("Error: Couldn't find the data directory."));
        return {};
    }
    return dir;
}

QString DrawingCanvasViewModel::drawingFilePath()
{
    const QString dir = dataDirectory();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(drawingFileName);
}

// Moves only a regular file, and only when nothing, not even a dangling link, exists at the
// target, so an existing drawing in the data directory is never replaced.
void DrawingCanvasViewModel::moveFromDocuments()
{
    const QString target = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (target.isEmpty() || documents.isEmpty())
        return;
    const QString from = QDir(documents).filePath(drawingFileName);
    const QString to = QDir(target).filePath(drawingFileName);
    if (!QFileInfo(from).isFile() || QFileInfo(to).exists() || QFileInfo(to).isSymLink())
        return;
    QFile file(from);
    // Across file systems Qt copies and removes the original only once the copy is whole.
    if (!QDir().mkpath(target) || !file.rename(to)) {
        printConsoleLine(lcDrawing, ConsoleLevel::Error,
                         QStringLiteral("Error: could not move the drawing from %1 to %2: %3")
                             .arg(from, to, file.errorString()));
        return;
    }
    printConsoleLine(lcDrawing, ConsoleLevel::Info,
                     QStringLiteral("Moved the drawing from %1 to %2").arg(from, to));
}

// Changes made during one turn arrive as one list, one snapshot and, after delivery, one append;
// for example three quick strokes become a single write.
void DrawingCanvasViewModel::updateDrawingData()
{
    if (!m_canvasView)
        return;
    // Taken before the snapshot is asked for, so each change is saved exactly once; a later change
    // waits for the next notification.
    QList<DrawingChange> changes = m_canvasView->takeChanges();
    // The changes wait in m_changesAfterSnapshot until the snapshot is delivered, so the file is
    // written after drawingData is published.
    if (startSnapshot(SnapshotKind::Drawing))
        m_changesAfterSnapshot += std::move(changes);
}

void DrawingCanvasViewModel::startSave()
{
    // exchange empties the list in the same step, so a second call, from delivery or the
    // destructor, appends nothing twice.
    if (!m_changesAfterSnapshot.isEmpty())
        m_writer->append(std::exchange(m_changesAfterSnapshot, {}));
}

bool DrawingCanvasViewModel::isRestoring() const
{
    return m_canvasView && m_canvasView->isRestoring();
}

// The job copies the bytes, the raster plan and the hook, and holds a pointer to the worker's
// stopping flag.
void DrawingCanvasViewModel::startRestore()
{
    // Drawn for the canvas as it is now; a later size is drawn anew on the canvas's worker.
    m_worker->post([self = QPointer(this), bytes = m_stored, plan = m_canvasView->rasterPlan(),
                    hook = m_restoreHook, stopping = &m_worker->stopping()] {
        QString error;
        // Parsing runs on the worker, so a large file does not stall the GUI thread.
        std::optional<DrawingFile::Contents> contents = DrawingFile::read(bytes, &error);
        if (!contents) {
            QMetaObject::invokeMethod(
                self, [self, error] { self->restoreFailed(error); }, Qt::QueuedConnection);
            return;
        }
        // The file is known now: changes may be written on top of it, while it is drawn.
        QMetaObject::invokeMethod(
            self, [self, contents = *contents] { self->storedDrawingRead(contents); },
            Qt::QueuedConnection);
        // The hook gets the stopping flag, after the parsed contents have been sent and before
        // rendering starts.
        if (hook)
            hook(*stopping);
        std::optional<CanvasView::Rasters> rasters =
            CanvasView::renderRasters(contents->drawing, plan, stopping);
        // A stopping worker drops the finished rendering instead of delivering it.
        if (*stopping)
            return;
        QMetaObject::invokeMethod(
            self,
            [self, drawing = std::move(contents->drawing), rasters = std::move(rasters)]() mutable {
                self->landRestored(drawing, std::move(rasters));
            },
            Qt::QueuedConnection);
    });
}

void DrawingCanvasViewModel::storedDrawingRead(const DrawingFile::Contents &contents)
{
    // A non-empty dropped message is logged as an error, but the readable contents still open the
    // writer.
    if (!contents.dropped.isEmpty())
        printConsoleLine(lcDrawing, ConsoleLevel::Error,
                         QStringLiteral("Error loading drawing: ") + contents.dropped);
    m_writer->open(contents);
    m_stored = QByteArray();
}

void DrawingCanvasViewModel::restoreFailed(const QString &error)
{
    // Kept aside before any write may go ahead, so the unreadable file is never replaced;
    // if it cannot be moved, nothing is written over it.
    const QString aside = keepAsideUnreadableFile();
    printConsoleLine(
        lcDrawing, ConsoleLevel::Error,
        QStringLiteral("Error: ") + QLatin1Char(' ') + error +
            (aside.isEmpty() ? QString() : QStringLiteral("; the file was kept as ") + aside));
    if (!aside.isEmpty())
        m_writer->open(std::nullopt);
    // Cleared here too, so settleStoredDrawing does not parse the same bytes again.
    m_stored = QByteArray();
    // Ends the restoring state, since no rendering will land.
    if (m_canvasView)
        m_canvasView->setRestoring(false);
}

void DrawingCanvasViewModel::landRestored(const Drawing &drawing,
                                          std::optional<CanvasView::Rasters> rasters)
{
    if (m_canvasView)
        m_canvasView->landRestored(drawing, std::move(rasters));
}

void DrawingCanvasViewModel::settleStoredDrawing()
{
    // Returns early when the worker's read already opened the writer or the bytes were already
    // handled.
    if (m_writer->isOpen() || m_stored.isEmpty())
        return;
    // Reading without drawing takes a moment, even for a large drawing.
    QString error;
    std::optional<DrawingFile::Contents> contents = DrawingFile::read(m_stored, &error);
    if (contents) {
        storedDrawingRead(*contents);
        return;
    }
    // Same handling as restoreFailed: set aside first, then open empty only if the rename worked.
    const QString aside = keepAsideUnreadableFile();
    printConsoleLine(
        lcDrawing, ConsoleLevel::Error,
        QStringLiteral("Error: ") + QLatin1Char(' ') + error +
            (aside.isEmpty() ? QString() : QStringLiteral("; the file was kept as ") + aside));
    if (!aside.isEmpty())
        m_writer->open(std::nullopt);
    m_stored = QByteArray();
}

// Decoding runs on the worker; the result comes back with an empty source name, so the error text
// has no prefix.
void DrawingCanvasViewModel::placePicture(const QByteArray &bytes)
{
    m_worker->post([self = QPointer(this), bytes] {
        QString error;
        std::optional<DrawingPicture> picture = DrawingPicture::fromBytes(bytes, &error);
        QMetaObject::invokeMethod(
            self,
            [self, picture = std::move(picture), error] {
                self->finishPlacing(picture, error, QString());
            },
            Qt::QueuedConnection);
    });
}

void DrawingCanvasViewModel::placePictureFile(const QString &path)
{
    m_worker->post([self = QPointer(this), path] {
        QString error;
        std::optional<DrawingPicture> picture;
        QFile file(path);
        const QFileInfo info(path);
        // Not a pipe or a device either: reading one could wait for ever.
        if (info.exists() && !info.isFile()) {
            error = QStringLiteral("not a file");
        } else if (!file.open(QIODevice::ReadOnly)) {
            error = file.errorString();
        } else if (file.size() > DrawingPicture::maximumBytes) {
            error = QStringLiteral("the file has %1 bytes, more than the %2 a picture may have")
                        .arg(file.size())
                        .arg(DrawingPicture::maximumBytes);
        } else {
            // One byte past the limit: a file that grew meanwhile is refused, not cut short.
            const QByteArray bytes = file.read(DrawingPicture::maximumBytes + 1);
            // A read error is reported in place of decoding.
            if (file.error() != QFileDevice::NoError)
                error = file.errorString();
            else
                picture = DrawingPicture::fromBytes(bytes, &error);
        }
        // Only the file name, not the whole path, goes into the error text.
        QMetaObject::invokeMethod(
            self,
            [self, picture = std::move(picture), error, name = QFileInfo(path).fileName()] {
                self->finishPlacing(picture, error, name);
            },
            Qt::QueuedConnection);
    });
}

void DrawingCanvasViewModel::finishPlacing(const std::optional<DrawingPicture> &picture,
                                           QString reason, const QString &source)
{
    if (picture && m_canvasView) {
        // Chooses the undo text: Replace Picture when one is already placed, otherwise Place
        // Picture.
        const bool replacing = m_canvasView->hasPicture();
        if (m_canvasView->setPicture(picture,
                                     replacing ? tr("Replace Picture") : tr("Place Picture")))
            return;
        // setPicture refusing is reported as an unfinished restore.
        reason = QStringLiteral("the stored drawing is still being restored");
    }
    // A decoded picture with no canvas reaches here with an empty reason; for example a directory
    // named pics gives "pics: not a file", emitted in pictureRefused.
    if (reason.isEmpty())
        reason = QStringLiteral("there is no canvas");
    if (!source.isEmpty())
        reason = source + QStringLiteral(": ") + reason;
    printConsoleLine(lcDrawing, ConsoleLevel::Error,
                     QStringLiteral("Error placing picture: ") + reason);
    emit pictureRefused(reason);
}

bool DrawingCanvasViewModel::removePicture()
{
    // False without a canvas or when setPicture refuses.
    return m_canvasView && m_canvasView->setPicture(std::nullopt, tr("Remove Picture"));
}

bool DrawingCanvasViewModel::startSnapshot(SnapshotKind kind)
{
    if (!m_canvasView)
        return false;
    const int side = m_canvasView->snapshotSide();
    const qreal scale = m_canvasView->snapshotScale();
    // Every snapshot gets the next number, so deliverSnapshot can tell an overtaken result from a
    // current one.
    const quint64 sequence = ++m_snapshotsStarted;
    if (kind == SnapshotKind::Drawing)
        m_lastDrawingSnapshot = sequence;
    // Decided from the drawing when the snapshot is asked for, not from the encoded pixels.
    const bool blank = kind == SnapshotKind::Drawing && m_canvasView->drawing().isEmpty();
    std::optional<Stroke> live;
    QImage ground; // what a live eraser paints back: the picture, if any
    if (kind == SnapshotKind::Live) {
        live = m_canvasView->liveStroke();
        ground = m_canvasView->committedGround();
    }
    // The raster is shared, not copied: the next stroke copies it only if this job still
    // holds it then.
    m_worker->post([self = QPointer(this), kind, sequence, blank, side, scale,
                    live = std::move(live), raster = m_canvasView->committedRaster(),
                    ground = std::move(ground), stopping = &m_worker->stopping()]() mutable {
        if (*stopping) // quitting: nobody is left to send it to
            return;
        // Keeps the last snapshot's coded rows: the next codes only the rows that changed.
        thread_local JpegEncoder encoder;
        std::optional<QByteArray> jpeg;
        // The direct path needs no live stroke, RGB32 pixels and exactly side by side; for example
        // with side 512 a 512 by 512 RGB32 raster is encoded as is, while a 1024 by 1024 or ARGB
        // raster is composed into the square first.
        if (!live && raster.format() == QImage::Format_RGB32 &&
            raster.size() == QSize(side, side)) {
            // The committed raster is the square over white already.
            jpeg = encoder.encode(raster, 100);
        } else {
            // The worker's own square, reused from one snapshot to the next.
            thread_local QImage square;
            // Composes the raster and, for a live snapshot, the live stroke with its ground into
            // the side by side square.
            StrokeRaster::composeSquare(square, raster, side, live ? &*live : nullptr, scale,
                                        ground);
            jpeg = encoder.encode(square, 100);
        }
        // Let go of the pixels before the result is delivered: a stroke that follows at once
        // would otherwise still find them shared.
        raster = QImage();
        ground = QImage();
        QMetaObject::invokeMethod(
            self,
            [self, kind, sequence, blank, jpeg] {
                self->deliverSnapshot(kind, sequence, blank, jpeg);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void DrawingCanvasViewModel::deliverSnapshot(SnapshotKind kind, quint64 sequence, bool blank,
                                             const std::optional<QByteArray> &jpeg)
{
    // Jobs run in order, so this only drops a live snapshot that a stroke's end overtook.
    const bool current = sequence > m_snapshotsDelivered &&
                         (kind == SnapshotKind::Drawing || sequence > m_lastDrawingSnapshot);
    // A failed encode does not advance the delivered number, so a later result with a lower number
    // may still land.
    if (current && jpeg)
        m_snapshotsDelivered = sequence;
    if (kind == SnapshotKind::Live) {
        // Every live request gets an answer, with empty bytes when it is stale or failed; for
        // example live 4 arriving after drawing 5 was started fails 4 > 5 and sends empty bytes.
        emit liveSnapshot(current && jpeg ? *jpeg : QByteArray());
        return;
    }
    if (current && jpeg) {
        m_drawingData = jpeg;
        // These flags tell users of drawingData that it now holds a JPEG snapshot, not the file's
        // bytes, and whether the drawing was empty.
        m_drawingDataIsSnapshot = true;
        m_drawingDataIsBlank = blank;
        emit drawingDataChanged(); // the request goes first
    }
    // Also runs for a failed or overtaken drawing snapshot, so no change is held back waiting on a
    // picture.
    startSave(); // the latest drawing, even if a newer snapshot is encoding meanwhile
}

void DrawingCanvasViewModel::requestLiveSnapshot()
{
    // Falls through when there is no stroke in progress or no canvas.
    if (m_canvasView && m_canvasView->isStrokeInProgress() && startSnapshot(SnapshotKind::Live))
        return;
    // Through the worker too, so that answers keep the order of the calls.
    m_worker->post([self = QPointer(this)] {
        // Sequence 0 is never greater than the unsigned delivered number, so this answer is always
        // the empty one.
        QMetaObject::invokeMethod(
            self, [self] { self->deliverSnapshot(SnapshotKind::Live, 0, false, std::nullopt); },
            Qt::QueuedConnection);
    });
}

void DrawingCanvasViewModel::waitForSaves()
{
    // Pending changes go to the writer first, so the wait below covers them.
    startSave();
    m_writer->waitForIdle();
}

void DrawingCanvasViewModel::retrySave()
{
    m_writer->retry();
}

void DrawingCanvasViewModel::setSaveRetryInterval(std::chrono::milliseconds interval)
{
    m_saveRetry.setInterval(interval);
}

void DrawingCanvasViewModel::setSaveError(const QString &error)
{
    // Until a write goes through, the next try is never far off.
    if (!error.isEmpty())
        m_saveRetry.start();
    else
        m_saveRetry.stop();
    // Repeated failures with the same text restart the timer but emit nothing.
    if (error == m_saveError)
        return;
    m_saveError = error;
    emit saveErrorChanged();
}

QString DrawingCanvasViewModel::keepAsideUnreadableFile()
{
    // Once renamed, later calls return the same name without renaming again, as when both
    // restoreFailed and settleStoredDrawing meet the same file.
    if (!m_keptAside.isEmpty())
        return m_keptAside;
    const QString path = drawingFilePath();
    if (path.isEmpty())
        return {};
    // A UTC time down to the millisecond, so files set aside on different starts get different
    // names.
    const QString aside =
        path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QFile file(path);
    if (!file.rename(aside)) {
        printConsoleLine(
            lcDrawing, ConsoleLevel::Error,
            QStringLiteral("Error: could not move the unreadable drawing file aside: ") +
                file.errorString());
        // An empty result makes every caller leave the writer closed.
        return {};
    }
    m_keptAside = aside;
    return aside;
}

// Writes the whole drawing as a single replace change into its own journal file, apart from
// m_writer; failures are only logged.
void DrawingCanvasViewModel::saveDrawing(const Drawing &drawing, const QString &fileName)
{
    const QString dir = dataDirectory();
    if (dir.isEmpty())
        return;
    DrawingJournal journal(QDir(dir).filePath(fileName));
    QString error;
    if (!journal.write({DrawingChange::replace(drawing)}, &error)) {
        printConsoleLine(lcDrawing, ConsoleLevel::Error,
                         QStringLiteral("Error saving drawing: ") + error);
        return;
    }
    printConsoleLine(lcDrawing, ConsoleLevel::Debug,
                     QStringLiteral("Drawing saved successfully to ") +
                         QUrl::fromLocalFile(journal.path()).toString());
}

std::optional<QByteArray> DrawingCanvasViewModel::loadDrawing(const QString &fileName,
                                                              QString *error)
{
    const QString dir = dataDirectory();
    if (dir.isEmpty()) {
        *error = QStringLiteral("no data directory");
        return std::nullopt;
    }
    QFile file(QDir(dir).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return std::nullopt;
    }
    // Checked before reading, so an oversized file is refused without reading it.
    if (file.size() > maximumFileSize) {
        *error = QStringLiteral("the file has %1 bytes, more than the %2 bytes a drawing may have")
                     .arg(file.size())
                     .arg(maximumFileSize);
        return std::nullopt;
    }
    // The read is bounded too; no file error with no bytes is reported as the file growing past
    // the limit while it was read.
    std::optional<QByteArray> bytes = readAtMost(file, maximumFileSize);
    if (file.error() != QFileDevice::NoError || !bytes) {
        *error = file.error() != QFileDevice::NoError
                     ? file.errorString()
                     : QStringLiteral("the file grew past the size limit while being read");
        return std::nullopt;
    }
    return bytes;
}

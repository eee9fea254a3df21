#include "drawingcanvasviewmodel.h"

#include "canvasview.h"
#include "console.h"
#include "jpegencoder.h"
#include "toolpicker.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

DrawingCanvasViewModel::DrawingCanvasViewModel(CanvasView *canvasView, QObject *parent)
    : QObject(parent),
      m_worker(std::make_unique<Worker>(QStringLiteral("sketchmind-drawing-worker"))),
      m_writer(std::make_unique<DrawingWriter>(
          [this](const Drawing &drawing) { saveDrawing(drawing, drawingFileName); }))
{
    m_drawingData.reset();
    m_toolPicker = new ToolPicker(this);
    m_canvasView = canvasView;
    if (canvasView) {
        canvasView->setParent(this);
        canvasView->setBackgroundColor(Qt::white);
        connect(canvasView, &CanvasView::liveStrokeChanged, this, [this] {
            if (m_canvasView && m_canvasView->isStrokeInProgress())
                emit liveStrokeChanged();
        });
    }
    m_drawingData = loadDrawing(drawingFileName);
}

DrawingCanvasViewModel::~DrawingCanvasViewModel()
{
    startSave();
    m_writer.reset();
}

QString DrawingCanvasViewModel::documentsDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        printConsoleLine(QStringLiteral("Error: Couldn't find the documents directory."));
        return {};
    }
    return dir;
}

void DrawingCanvasViewModel::updateDrawingData()
{
    if (!m_canvasView)
        return;
    if (startSnapshot(SnapshotKind::Drawing))
        m_saveAfterSnapshot = m_canvasView->drawing();
}

void DrawingCanvasViewModel::startSave()
{
    if (m_saveAfterSnapshot)
        m_writer->save(*std::exchange(m_saveAfterSnapshot, std::nullopt));
}

bool DrawingCanvasViewModel::startSnapshot(SnapshotKind kind)
{
    if (!m_canvasView)
        return false;
    const int side = m_canvasView->snapshotSide();
    const qreal scale = m_canvasView->snapshotScale();
    const quint64 sequence = ++m_snapshotsStarted;
    if (kind == SnapshotKind::Drawing)
        m_lastDrawingSnapshot = sequence;
    const bool blank = kind == SnapshotKind::Drawing && m_canvasView->drawing().isEmpty();
    std::optional<Stroke> live;
    if (kind == SnapshotKind::Live)
        live = m_canvasView->liveStroke();
    // The raster is shared, not copied: the next stroke copies it only if this job still
    // holds it then.
    m_worker->post([self = QPointer(this), kind, sequence, blank, side, scale,
                    live = std::move(live), raster = m_canvasView->committedRaster(),
                    stopping = &m_worker->stopping()]() mutable {
        if (*stopping) // quitting: nobody is left to send it to
            return;
        // Keeps the last snapshot's coded rows: the next codes only the rows that changed.
        thread_local JpegEncoder encoder;
        std::optional<QByteArray> jpeg;
        if (!live && raster.format() == QImage::Format_RGB32 &&
            raster.size() == QSize(side, side)) {
            // The committed raster is the square over white already.
            jpeg = encoder.encode(raster, 100);
        } else {
            // The worker's own square, reused from one snapshot to the next.
            thread_local QImage square;
            StrokeRaster::composeSquare(square, raster, side, live ? &*live : nullptr, scale);
            jpeg = encoder.encode(square, 100);
        }
        // Let go of the pixels before the result is delivered: a stroke that follows at once
        // would otherwise still find them shared.
        raster = QImage();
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
    if (current && jpeg)
        m_snapshotsDelivered = sequence;
    if (kind == SnapshotKind::Live) {
        emit liveSnapshot(current && jpeg ? *jpeg : QByteArray());
        return;
    }
    if (current && jpeg) {
        m_drawingData = jpeg;
        m_drawingDataIsSnapshot = true;
        m_drawingDataIsBlank = blank;
        emit drawingDataChanged(); // the request goes first
    }
    startSave(); // the latest drawing, even if a newer snapshot is encoding meanwhile
}

void DrawingCanvasViewModel::requestLiveSnapshot()
{
    if (m_canvasView && m_canvasView->isStrokeInProgress() && startSnapshot(SnapshotKind::Live))
        return;
    // Through the worker too, so that answers keep the order of the calls.
    m_worker->post([self = QPointer(this)] {
        QMetaObject::invokeMethod(
            self, [self] { self->deliverSnapshot(SnapshotKind::Live, 0, false, std::nullopt); },
            Qt::QueuedConnection);
    });
}

void DrawingCanvasViewModel::waitForSaves()
{
    startSave();
    m_writer->waitForIdle();
}

void DrawingCanvasViewModel::setRestoring(bool restoring)
{
    m_writer->setHeld(restoring);
}

QString DrawingCanvasViewModel::keepAsideUnreadableFile()
{
    if (!m_keptAside.isEmpty())
        return m_keptAside;
    const QString dir = documentsDirectory();
    if (dir.isEmpty())
        return {};
    const QString path = QDir(dir).filePath(drawingFileName);
    const QString aside =
        path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QFile file(path);
    if (!file.rename(aside)) {
        printConsoleLine(QStringLiteral("Error: could not move the unreadable drawing file aside: ") +
                    file.errorString());
        return {};
    }
    m_keptAside = aside;
    return aside;
}

void DrawingCanvasViewModel::saveDrawing(const Drawing &drawing, const QString &fileName)
{
    const QByteArray bytes = drawing.dataRepresentation();
    const QString dir = documentsDirectory();
    if (dir.isEmpty())
        return;
    const QString path = QDir(dir).filePath(fileName);

    // A temporary file renamed over the old one: a crash, a kill or a full disk mid-write
    // leaves the previous drawing, never a truncated one.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        printConsoleLine(QStringLiteral("Error saving drawing: ") + file.errorString());
        return;
    }
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        printConsoleLine(QStringLiteral("Error saving drawing: ") + error);
        return;
    }
    if (!file.commit()) {
        printConsoleLine(QStringLiteral("Error saving drawing: ") + file.errorString());
        return;
    }
    printConsoleLine(QStringLiteral("Drawing saved successfully to ") +
                QUrl::fromLocalFile(path).toString());
}

std::optional<QByteArray> DrawingCanvasViewModel::loadDrawing(const QString &fileName)
{
    const QString dir = documentsDirectory();
    if (dir.isEmpty())
        return std::nullopt;
    QFile file(QDir(dir).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        printConsoleLine(QStringLiteral("Error loading drawing: ") + file.errorString());
        return std::nullopt;
    }
    if (file.size() > maximumFileSize) {
        printConsoleLine(QStringLiteral("Error loading drawing: the file has %1 bytes, more than the "
                                   "%2 bytes a drawing may have")
                        .arg(file.size())
                        .arg(maximumFileSize));
        return std::nullopt;
    }
    QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumFileSize) {
        printConsoleLine(QStringLiteral("Error loading drawing: ") +
                    (file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : QStringLiteral("the file grew past the size limit while being read")));
        return std::nullopt;
    }
    return bytes;
}

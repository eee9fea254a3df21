#pragma once

#include "drawing.h"
#include "drawingwriter.h"
#include "worker.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class CanvasView;
class ToolPicker;
Q_MOC_INCLUDE("canvasview.h")
Q_MOC_INCLUDE("toolpicker.h")

// The drawing document: owns the one canvas and its tool picker, publishes drawingData and
// keeps the drawing file "Sketchmind.drawing" in the documents directory up to date.
// drawingData holds the stored drawing's bytes until the first snapshot, then the JPEG
// snapshot of the latest drawing. drawingDataChanged is emitted on every assignment, also
// of equal bytes. GUI thread only; snapshots are encoded on the drawing worker thread (only
// the rows that changed since the last snapshot) and the file is written on the writer thread.
class DrawingCanvasViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the one drawing document.")
    Q_PROPERTY(CanvasView *canvasView READ canvasView NOTIFY canvasViewChanged)
    Q_PROPERTY(QByteArray drawingData READ drawingDataBytes NOTIFY drawingDataChanged)
    Q_PROPERTY(bool hasDrawingData READ hasDrawingData NOTIFY drawingDataChanged)
    Q_PROPERTY(ToolPicker *toolPicker READ toolPicker CONSTANT)

public:
    static inline const QString drawingFileName = QStringLiteral("Sketchmind.drawing");
    // Larger files are refused when loading rather than read into memory.
    static constexpr qint64 maximumFileSize = 256 * 1024 * 1024;

    // Takes ownership of `canvasView`; reads the drawing file (synchronously).
    explicit DrawingCanvasViewModel(CanvasView *canvasView, QObject *parent = nullptr);
    // Waits for the last write of the drawing file to complete.
    ~DrawingCanvasViewModel() override;

    CanvasView *canvasView() const { return m_canvasView; }
    ToolPicker *toolPicker() const { return m_toolPicker; }

    const std::optional<QByteArray> &drawingData() const { return m_drawingData; }
    QByteArray drawingDataBytes() const { return m_drawingData.value_or(QByteArray()); }
    bool hasDrawingData() const { return m_drawingData.has_value(); }
    // drawingData still holds the drawing file's bytes (no snapshot has replaced them yet).
    bool holdsStoredDrawing() const { return m_drawingData && !m_drawingDataIsSnapshot; }
    // drawingData is the snapshot of an empty drawing.
    bool drawingDataIsBlank() const { return m_drawingDataIsBlank; }

    // Starts the snapshot of the canvas (drawingData is assigned when its encode is done;
    // snapshots land in the order they were started) and hands the drawing to the writer
    // once that encode is done: on two cores the write would slow the encode the request is
    // waiting for, and the file can wait a few milliseconds.
    // Called by the canvas bridge on a later turn of the event loop after each change.
    Q_INVOKABLE void updateDrawingData();

    // Writes the drawing's serialized form to `fileName` in the documents directory,
    // atomically: the file holds either its previous content or the new one, whole.
    // Prints one line on success or failure. Synchronous; any thread.
    void saveDrawing(const Drawing &drawing, const QString &fileName);
    // Blocks until the latest drawing is written, without waiting for its snapshot.
    void waitForSaves();
    DrawingWriter &writer() { return *m_writer; }
    Worker &worker() { return *m_worker; }

    // While a stored drawing is being restored, writes wait, so that nothing drawn or
    // cleared in the meantime can replace the file before it has been read.
    void setRestoring(bool restoring);
    // Renames an unreadable drawing file out of the way ("<name>.corrupt-<UTC time>") so it
    // is never overwritten; the new path, or an empty string (one line printed) on failure.
    // Moves the file once; later calls give the same path.
    QString keepAsideUnreadableFile();
    // The file's bytes as read, or nothing (one line printed).
    std::optional<QByteArray> loadDrawing(const QString &fileName);

    // Encodes what is on screen while a stroke is in progress (committed ink and the stroke
    // so far) and emits it as liveSnapshot. Exactly one liveSnapshot per call, in the order
    // of the calls: empty when no stroke is in progress or the stroke's end overtook it.
    Q_INVOKABLE void requestLiveSnapshot();

    // The documents directory, created if missing; empty (one line printed) if there is none.
    static QString documentsDirectory();

signals:
    void canvasViewChanged();
    void drawingDataChanged();
    // The stroke in progress changed; nothing is encoded until requestLiveSnapshot.
    void liveStrokeChanged();
    // The answer to requestLiveSnapshot: never older than the latest drawingData, never
    // saved, never drawingData.
    void liveSnapshot(const QByteArray &jpeg);

private:
    enum class SnapshotKind { Drawing, Live };
    // False when there is no canvas.
    bool startSnapshot(SnapshotKind kind);
    void deliverSnapshot(SnapshotKind kind, quint64 sequence, bool blank,
                         const std::optional<QByteArray> &jpeg);
    // Hands the drawing waiting for its snapshot to the writer.
    void startSave();

    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<DrawingWriter> m_writer;
    std::optional<Drawing> m_saveAfterSnapshot;
    quint64 m_snapshotsStarted = 0;
    quint64 m_snapshotsDelivered = 0;
    quint64 m_lastDrawingSnapshot = 0;
    std::optional<QByteArray> m_drawingData;
    bool m_drawingDataIsSnapshot = false;
    bool m_drawingDataIsBlank = false;
    QString m_keptAside;
    ToolPicker *m_toolPicker = nullptr;
    QPointer<CanvasView> m_canvasView;
};

#pragma once

#include "canvasview.h"
#include "drawing.h"
#include "drawingfile.h"
#include "drawingwriter.h"
#include "worker.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ToolPicker;
Q_MOC_INCLUDE("toolpicker.h")

// The drawing document: owns the one canvas and its tool picker, publishes drawingData and
// keeps the drawing file "Sketchmind.drawing" up to date, with the application's data (the
// XDG data location, beside the picture history; moved there once from the documents folder
// an earlier version kept it in). drawingData holds the stored drawing's bytes until the
// first snapshot, then the JPEG snapshot of the latest drawing. drawingDataChanged is emitted
// on every assignment, also of equal bytes.
//
// The stored drawing is read and drawn off the GUI thread from construction on; strokes drawn
// meanwhile go on top of it when it lands, and nothing is written over the file before it has
// been read (a file that cannot be read, of any size, is kept aside first). Every change is
// appended to the file as it was made (drawingwriter.h).
//
// GUI thread only; snapshots are encoded on the drawing worker (only the rows that changed
// since the last snapshot) and the file is written on the writer's.
class DrawingCanvasViewModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application creates the one drawing document.")
    Q_PROPERTY(CanvasView *canvasView READ canvasView NOTIFY canvasViewChanged)
    Q_PROPERTY(QByteArray drawingData READ drawingDataBytes NOTIFY drawingDataChanged)
    Q_PROPERTY(bool hasDrawingData READ hasDrawingData NOTIFY drawingDataChanged)
    Q_PROPERTY(ToolPicker *toolPicker READ toolPicker CONSTANT)
    // While the stored drawing is being read and drawn: strokes go on top of it, a picture is
    // placed once it has landed, clearing is refused.
    Q_PROPERTY(bool restoring READ isRestoring NOTIFY restoringChanged)
    // Why the drawing file does not hold the latest drawing, in one line; empty while it does.
    // The drawing stays in memory meanwhile and is written again every saveRetryInterval, at
    // the next change, on retrySave() and at the end.
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    static inline const QString drawingFileName = QStringLiteral("Sketchmind.drawing");
    // Larger files are kept aside unread rather than read into memory.
    static constexpr qint64 maximumFileSize = 256 * 1024 * 1024;
    static constexpr std::chrono::milliseconds defaultSaveRetryInterval{5000};

    // Runs on the drawing worker just before the stored drawing is drawn, with the worker's
    // stopping flag: a test makes the restore as slow as it likes with it.
    using RestoreHook = std::function<void(const std::atomic<bool> &stopping)>;

    // Takes ownership of `canvasView`; reads the drawing file's bytes (synchronously) and
    // starts restoring them.
    explicit DrawingCanvasViewModel(CanvasView *canvasView, QObject *parent = nullptr,
                                    RestoreHook restoreHook = {});
    // Gives up a restore in progress (the file stays as it was, with the changes made since
    // appended) and waits for the last write of the drawing file to complete.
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

    // Writes `drawing` whole to `fileName` in the data directory as a fresh drawing file,
    // atomically: the file holds either its previous content or the new one, whole.
    // Prints one line on success or failure. Synchronous; any thread.
    static void saveDrawing(const Drawing &drawing, const QString &fileName);
    // Blocks until every change made so far is written, without waiting for its snapshot.
    void waitForSaves();
    QString saveError() const { return m_saveError; }
    // Writes the drawing again now after a failed write; nothing when the file is up to date.
    Q_INVOKABLE void retrySave();
    void setSaveRetryInterval(std::chrono::milliseconds interval);
    DrawingWriter &writer() { return *m_writer; }
    Worker &worker() { return *m_worker; }

    bool isRestoring() const;
    // Renames an unreadable drawing file out of the way ("<name>.corrupt-<UTC time>") so it
    // is never overwritten; the new path, or an empty string (one line printed) on failure.
    // Moves the file once; later calls give the same path.
    QString keepAsideUnreadableFile();
    // The bytes of `fileName` in the data directory as read, or nothing with a one-line
    // reason in *error (a file over maximumFileSize is not read).
    static std::optional<QByteArray> loadDrawing(const QString &fileName, QString *error);

    // Decodes `bytes` (JPEG or PNG) off the GUI thread and places them beneath the strokes
    // as one undoable step, replacing any picture there; pictureRefused() says why not.
    Q_INVOKABLE void placePicture(const QByteArray &bytes);
    // The same for the file at `path`, read off the GUI thread (no more than a picture may
    // hold); the reason for a refusal starts with the file's name.
    Q_INVOKABLE void placePictureFile(const QString &path);
    // Removes the picture as one undoable step; false while restoring.
    Q_INVOKABLE bool removePicture();

    // Encodes what is on screen while a stroke is in progress (committed ink and the stroke
    // so far) and emits it as liveSnapshot. Exactly one liveSnapshot per call, in the order
    // of the calls: empty when no stroke is in progress or the stroke's end overtook it.
    Q_INVOKABLE void requestLiveSnapshot();

    // The application's data directory (not created here); empty (one line printed) if there
    // is none.
    static QString dataDirectory();
    // "Sketchmind.drawing" there; empty without one.
    static QString drawingFilePath();
    // Moves a drawing file an earlier version kept in the documents folder into the data
    // directory, unless one is there already. Creates nothing in the documents folder.
    static void moveFromDocuments();

signals:
    void canvasViewChanged();
    void drawingDataChanged();
    void restoringChanged();
    void saveErrorChanged();
    // A picture handed to placePicture() could not be placed: a one-line reason.
    void pictureRefused(const QString &reason);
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
    // Hands the changes waiting for their snapshot to the writer.
    void startSave();
    void startRestore();
    void storedDrawingRead(const DrawingFile::Contents &contents);
    void restoreFailed(const QString &error);
    void landRestored(const Drawing &drawing, std::optional<CanvasView::Rasters> rasters);
    // On the GUI thread, after a decode on the worker: places `picture`, or says why not.
    void finishPlacing(const std::optional<DrawingPicture> &picture, QString reason,
                       const QString &source);
    // At the end: what is stored must be known before anything is written over it.
    void settleStoredDrawing();
    void setSaveError(const QString &error);

    std::unique_ptr<Worker> m_worker;
    std::unique_ptr<DrawingWriter> m_writer;
    RestoreHook m_restoreHook;
    QList<DrawingChange> m_changesAfterSnapshot;
    // The stored drawing's bytes, until it has been read.
    QByteArray m_stored;
    quint64 m_snapshotsStarted = 0;
    quint64 m_snapshotsDelivered = 0;
    quint64 m_lastDrawingSnapshot = 0;
    std::optional<QByteArray> m_drawingData;
    bool m_drawingDataIsSnapshot = false;
    bool m_drawingDataIsBlank = false;
    QString m_keptAside;
    QString m_saveError;
    QTimer m_saveRetry;
    ToolPicker *m_toolPicker = nullptr;
    QPointer<CanvasView> m_canvasView;
};

#pragma once

#include "drawing.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

class CanvasView;
class ToolPicker;
Q_MOC_INCLUDE("canvasview.h")
Q_MOC_INCLUDE("toolpicker.h")

// The drawing document: owns the one canvas and its tool picker, publishes drawingData and
// keeps the drawing file "Sketchmind.drawing" in the documents directory up to date.
// drawingData holds the stored drawing's bytes until the first snapshot, then the JPEG
// snapshot of the latest drawing. drawingDataChanged is emitted on every assignment, also
// of equal bytes. GUI thread only.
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
    ~DrawingCanvasViewModel() override;

    CanvasView *canvasView() const { return m_canvasView; }
    ToolPicker *toolPicker() const { return m_toolPicker; }

    const std::optional<QByteArray> &drawingData() const { return m_drawingData; }
    QByteArray drawingDataBytes() const { return m_drawingData.value_or(QByteArray()); }
    bool hasDrawingData() const { return m_drawingData.has_value(); }

    // Snapshot of the canvas into drawingData, then the drawing saved to the file.
    // Called by the canvas bridge on a later turn of the event loop after each change.
    Q_INVOKABLE void updateDrawingData();

    // Writes the drawing's serialized form to `fileName` in the documents directory,
    // atomically: the file holds either its previous content or the new one, whole.
    // Prints one line on success or failure.
    void saveDrawing(const Drawing &drawing, const QString &fileName);
    // The file's bytes as read, or nothing (one line printed).
    std::optional<QByteArray> loadDrawing(const QString &fileName);

    // The JPEG snapshot for a canvas of this size: side = the smaller dimension, strokes
    // over white, quality 100, 4:4:4. Nothing if the side is not at least one pixel.
    static std::optional<QByteArray> snapshot(const CanvasView &canvas);

    // The documents directory, created if missing; empty (one line printed) if there is none.
    static QString documentsDirectory();

signals:
    void canvasViewChanged();
    void drawingDataChanged();

private:
    std::optional<QByteArray> m_drawingData;
    ToolPicker *m_toolPicker = nullptr;
    QPointer<CanvasView> m_canvasView;
};

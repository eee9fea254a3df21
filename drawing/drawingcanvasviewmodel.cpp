#include "drawingcanvasviewmodel.h"

#include "canvasview.h"
#include "drawingconsole.h"
#include "jpegencoder.h"
#include "toolpicker.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <cmath>

DrawingCanvasViewModel::DrawingCanvasViewModel(CanvasView *canvasView, QObject *parent)
    : QObject(parent)
{
    m_drawingData.reset();
    m_toolPicker = new ToolPicker(this);
    m_canvasView = canvasView;
    if (canvasView) {
        canvasView->setParent(this);
        canvasView->setBackgroundColor(Qt::white);
    }
    m_drawingData = loadDrawing(drawingFileName);
}

DrawingCanvasViewModel::~DrawingCanvasViewModel() = default;

QString DrawingCanvasViewModel::documentsDirectory()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        consoleLine(QStringLiteral("Error: Couldn't find the documents directory."));
        return {};
    }
    return dir;
}

std::optional<QByteArray> DrawingCanvasViewModel::snapshot(const CanvasView &canvas)
{
    const qreal w = canvas.width();
    const qreal h = canvas.height();
    const qreal side = h < w ? h : w;
    // Also false for NaN; a fraction of a point does not make a pixel.
    if (!(side >= 1))
        return std::nullopt;
    return encodeJpeg444(canvas.renderSquare(int(std::floor(side))), 100);
}

void DrawingCanvasViewModel::updateDrawingData()
{
    if (!m_canvasView)
        return;
    if (std::optional<QByteArray> jpeg = snapshot(*m_canvasView)) {
        m_drawingData = std::move(jpeg);
        emit drawingDataChanged();
    }
    saveDrawing(m_canvasView->drawing(), drawingFileName);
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
        consoleLine(QStringLiteral("Error saving drawing: ") + file.errorString());
        return;
    }
    if (file.write(bytes) != bytes.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        consoleLine(QStringLiteral("Error saving drawing: ") + error);
        return;
    }
    if (!file.commit()) {
        consoleLine(QStringLiteral("Error saving drawing: ") + file.errorString());
        return;
    }
    consoleLine(QStringLiteral("Drawing saved successfully to ") +
                QUrl::fromLocalFile(path).toString());
}

std::optional<QByteArray> DrawingCanvasViewModel::loadDrawing(const QString &fileName)
{
    const QString dir = documentsDirectory();
    if (dir.isEmpty())
        return std::nullopt;
    QFile file(QDir(dir).filePath(fileName));
    if (!file.open(QIODevice::ReadOnly)) {
        consoleLine(QStringLiteral("Error loading drawing: ") + file.errorString());
        return std::nullopt;
    }
    if (file.size() > maximumFileSize) {
        consoleLine(QStringLiteral("Error loading drawing: the file has %1 bytes, more than the "
                                   "%2 bytes a drawing may have")
                        .arg(file.size())
                        .arg(maximumFileSize));
        return std::nullopt;
    }
    QByteArray bytes = file.read(maximumFileSize + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > maximumFileSize) {
        consoleLine(QStringLiteral("Error loading drawing: ") +
                    (file.error() != QFileDevice::NoError
                         ? file.errorString()
                         : QStringLiteral("the file grew past the size limit while being read")));
        return std::nullopt;
    }
    return bytes;
}

#include "strokeraster.h"

#include "strokepainter.h"

#include <QPainter>

#include <cmath>

void StrokeRaster::reset(QSize size, qreal scale, const Drawing &drawing, const QColor &ground,
                         const std::atomic<bool> *cancel)
{
    resetArea(QRectF(QPointF(0, 0), QSizeF(size)), scale, drawing, ground, cancel);
}

void StrokeRaster::resetArea(const QRectF &area, qreal scale, const Drawing &drawing,
                             const QColor &ground, const std::atomic<bool> *cancel)
{
    m_patches.clear();
    m_patchBytes = 0;
    m_area = area;
    m_scale = scale > 0 ? scale : 1;
    m_ground = ground.alpha() == 255 ? ground : QColor(Qt::transparent);
    m_groundImage = QImage();
    if (area.isEmpty()) {
        m_image = QImage();
        return;
    }
    // Scales such as 4096 / 768 are not exact: a hair over a whole pixel is no pixel more.
    const QSize pixels(int(std::ceil(area.width() * m_scale - 1e-6)),
                       int(std::ceil(area.height() * m_scale - 1e-6)));
    const bool withPicture = drawing.picture && !drawing.picture->image().isNull();
    if (withPicture) {
        m_groundImage = QImage(pixels, QImage::Format_RGB32);
        m_groundImage.fill(m_ground.alpha() == 255 ? m_ground : QColor(Qt::white));
        QPainter painter(&m_groundImage);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.scale(m_scale, m_scale);
        painter.translate(-area.topLeft());
        painter.drawImage(drawing.picture->placement(), drawing.picture->image());
    }
    const QImage::Format format =
        opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (withPicture) {
        m_image = m_groundImage.copy();
    } else {
        if (m_image.size() != pixels || m_image.format() != format)
            m_image = QImage(pixels, format);
        m_image.fill(m_ground);
    }
    QPainter painter(&m_image);
    painter.scale(m_scale, m_scale);
    painter.translate(-area.topLeft());
    const std::optional<QBrush> brush = eraser();
    const bool whole = area.contains(QRectF(0, 0, Drawing::documentSide, Drawing::documentSide));
    for (const Stroke &stroke : drawing.strokes) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return;
        if (!whole && !StrokePainter::bounds(stroke).intersects(area))
            continue;
        StrokePainter::paint(painter, stroke, brush);
    }
}

std::optional<QBrush> StrokeRaster::eraser() const
{
    if (!m_groundImage.isNull())
        return groundBrush(m_groundImage, m_scale, m_area.topLeft());
    if (m_ground.alpha() == 255)
        return QBrush(m_ground);
    return std::nullopt;
}

QBrush StrokeRaster::groundBrush(const QImage &ground, qreal scale, QPointF origin)
{
    QBrush brush(ground);
    // The painter scales units to pixels; the brush's pixels are pixels already.
    brush.setTransform(QTransform::fromScale(1 / scale, 1 / scale) *
                       QTransform::fromTranslate(origin.x(), origin.y()));
    return brush;
}

QImage StrokeRaster::renderDocument(const Drawing &drawing, int side)
{
    if (side <= 0)
        return QImage();
    StrokeRaster raster;
    const qreal document = Drawing::documentSide;
    raster.reset(QSize(int(document), int(document)), side / document, drawing, Qt::white);
    return raster.image();
}

QRect StrokeRaster::append(const Stroke &stroke)
{
    if (m_image.isNull())
        return {};
    const QRectF bounds = StrokePainter::bounds(stroke);
    const QRect rect =
        QRectF((bounds.topLeft() - m_area.topLeft()) * m_scale, bounds.size() * m_scale)
            .toAlignedRect()
            .intersected(m_image.rect());

    Patch patch{rect.topLeft(), rect.isEmpty() ? QImage() : m_image.copy(rect)};
    m_patchBytes += patch.pixels.sizeInBytes();
    m_patches.push_back(std::move(patch));
    while (m_patchBytes > patchBudgetImages * m_image.sizeInBytes() && !m_patches.empty()) {
        m_patchBytes -= m_patches.front().pixels.sizeInBytes();
        m_patches.pop_front();
    }

    if (rect.isEmpty())
        return {};
    QPainter painter(&m_image);
    painter.scale(m_scale, m_scale);
    painter.translate(-m_area.topLeft());
    StrokePainter::paint(painter, stroke, eraser());
    return rect;
}

QRect StrokeRaster::takeLast(const Drawing &remaining)
{
    if (m_image.isNull())
        return {};
    if (m_patches.empty()) {
        resetArea(m_area, m_scale, remaining, m_ground);
        return m_image.rect();
    }
    Patch patch = std::move(m_patches.back());
    m_patches.pop_back();
    m_patchBytes -= patch.pixels.sizeInBytes();
    if (patch.pixels.isNull())
        return {};
    QPainter painter(&m_image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(patch.origin, patch.pixels);
    return QRect(patch.origin, patch.pixels.size());
}

QImage StrokeRaster::squareOverWhite(int side) const
{
    Q_ASSERT(m_scale == 1);
    return composeSquare(m_image, side);
}

QImage StrokeRaster::composeSquare(const QImage &committed, int side, const Stroke *live,
                                   qreal scale, const QImage &ground)
{
    QImage square;
    composeSquare(square, committed, side, live, scale, ground);
    return square;
}

void StrokeRaster::composeSquare(QImage &square, const QImage &committed, int side,
                                 const Stroke *live, qreal scale, const QImage &ground)
{
    if (side <= 0) {
        square = QImage();
        return;
    }
    if (square.size() != QSize(side, side) || square.format() != QImage::Format_RGB32)
        square = QImage(side, side, QImage::Format_RGB32);
    square.fill(Qt::white);
    QPainter painter(&square);
    if (!committed.isNull())
        painter.drawImage(QPoint(0, 0), committed, QRect(0, 0, side, side));
    if (live && !live->points.isEmpty()) {
        painter.scale(scale, scale);
        // Erasing paints the ground back: the picture, or white.
        StrokePainter::paint(painter, *live,
                             ground.isNull() ? QBrush(Qt::white) : groundBrush(ground, scale));
    }
}

#include "strokeraster.h"

#include "strokepainter.h"

#include <QPainter>

#include <cmath>

void StrokeRaster::reset(QSize size, qreal scale, const Drawing &drawing, const QColor &ground)
{
    m_patches.clear();
    m_patchBytes = 0;
    m_size = size;
    m_scale = scale > 0 ? scale : 1;
    m_ground = ground.alpha() == 255 ? ground : QColor(Qt::transparent);
    if (size.isEmpty()) {
        m_image = QImage();
        return;
    }
    const QSize pixels(int(std::ceil(size.width() * m_scale)),
                       int(std::ceil(size.height() * m_scale)));
    const QImage::Format format =
        opaque() ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied;
    if (m_image.size() != pixels || m_image.format() != format)
        m_image = QImage(pixels, format);
    m_image.fill(m_ground);
    QPainter painter(&m_image);
    painter.scale(m_scale, m_scale);
    const std::optional<QColor> eraser = opaque() ? std::optional(m_ground) : std::nullopt;
    for (const Stroke &stroke : drawing.strokes)
        StrokePainter::paint(painter, stroke, eraser);
}

QRect StrokeRaster::append(const Stroke &stroke)
{
    if (m_image.isNull())
        return {};
    const QRectF bounds = StrokePainter::bounds(stroke);
    const QRect rect = QRectF(bounds.topLeft() * m_scale, bounds.size() * m_scale)
                           .toAlignedRect()
                           .intersected(m_image.rect());

    Patch patch{rect.topLeft(), rect.isEmpty() ? QImage() : m_image.copy(rect)};
    m_patchBytes += patch.pixels.sizeInBytes();
    m_patches.push_back(std::move(patch));
    while (m_patchBytes > patchBudget && !m_patches.empty()) {
        m_patchBytes -= m_patches.front().pixels.sizeInBytes();
        m_patches.pop_front();
    }

    if (rect.isEmpty())
        return {};
    QPainter painter(&m_image);
    painter.scale(m_scale, m_scale);
    StrokePainter::paint(painter, stroke, opaque() ? std::optional(m_ground) : std::nullopt);
    return rect;
}

QRect StrokeRaster::takeLast(const Drawing &remaining)
{
    if (m_image.isNull())
        return {};
    if (m_patches.empty()) {
        reset(m_size, m_scale, remaining, m_ground);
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
                                   qreal scale)
{
    QImage square;
    composeSquare(square, committed, side, live, scale);
    return square;
}

void StrokeRaster::composeSquare(QImage &square, const QImage &committed, int side,
                                 const Stroke *live, qreal scale)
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
        // Over white, erasing looks like painting white.
        StrokePainter::paint(painter, *live, QColor(Qt::white));
    }
}

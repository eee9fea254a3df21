#include "strokeraster.h"

#include "strokepainter.h"

#include <QPainter>

void StrokeRaster::reset(QSize size, const Drawing &drawing)
{
    m_patches.clear();
    m_patchBytes = 0;
    if (size.isEmpty()) {
        m_image = QImage();
        return;
    }
    if (m_image.size() != size)
        m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    QPainter painter(&m_image);
    StrokePainter::paintDrawing(painter, drawing);
}

void StrokeRaster::append(const Stroke &stroke)
{
    if (m_image.isNull())
        return;
    const QRect rect = StrokePainter::bounds(stroke).toAlignedRect().intersected(m_image.rect());

    Patch patch{rect.topLeft(), rect.isEmpty() ? QImage() : m_image.copy(rect)};
    m_patchBytes += patch.pixels.sizeInBytes();
    m_patches.push_back(std::move(patch));
    while (m_patchBytes > patchBudget && !m_patches.empty()) {
        m_patchBytes -= m_patches.front().pixels.sizeInBytes();
        m_patches.pop_front();
    }

    if (rect.isEmpty())
        return;
    QPainter painter(&m_image);
    StrokePainter::paint(painter, stroke);
}

void StrokeRaster::takeLast(const Drawing &remaining)
{
    if (m_image.isNull())
        return;
    if (m_patches.empty()) {
        reset(m_image.size(), remaining);
        return;
    }
    Patch patch = std::move(m_patches.back());
    m_patches.pop_back();
    m_patchBytes -= patch.pixels.sizeInBytes();
    if (patch.pixels.isNull())
        return;
    QPainter painter(&m_image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(patch.origin, patch.pixels);
}

QImage StrokeRaster::squareOverWhite(int side) const
{
    if (side <= 0)
        return QImage();
    QImage square(side, side, QImage::Format_RGB32);
    square.fill(Qt::white);
    if (!m_image.isNull()) {
        QPainter painter(&square);
        painter.drawImage(QPoint(0, 0), m_image, QRect(0, 0, side, side));
    }
    return square;
}

/*
 * Paints a decoded QImage stretched to the item's size inside a rounded clip, or a translucent
 * grey placeholder when the image is null. Each setter repaints only on a real change.
 */
#include "thumbnailitem.h"

#include <QPainter>
#include <QPainterPath>

ThumbnailItem::ThumbnailItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void ThumbnailItem::setImage(const QImage &image)
{
    // The same cacheKey means the same image data, so setting it again neither signals nor
    // repaints.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    emit imageChanged();
    update();
}

void ThumbnailItem::setRadius(qreal radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void ThumbnailItem::paint(QPainter *painter)
{
    const QRectF bounds(0, 0, width(), height());
    QPainterPath clip;
    // A radius of 0 gives a plain rectangle clip.
    clip.addRoundedRect(bounds, m_radius, m_radius);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    if (m_image.isNull())
        painter->fillPath(clip, QColor(142, 142, 147, 100));
    else
        painter->drawImage(bounds, m_image);
}

/*
 * Holds a decoded picture, a corner radius and a placeholder colour, and repaints through paint()
 * after each setter that changes one of them. Setters skip unchanged values, so signals and
 * repaints happen only on real changes.
 */
#include "pictureitem.h"

#include <QPainter>
#include <QPainterPath>

PictureItem::PictureItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PictureItem::setImage(const QImage &image)
{
    // Every new picture is a new image (a new cache key), even with equal pixels.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    emit imageChanged();
    update();
}

void PictureItem::setImageValue(const QVariant &image)
{
    // Any variant that does not hold a QImage converts to a null QImage, which paint reads as no
    // picture.
    setImage(image.value<QImage>());
}

void PictureItem::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void PictureItem::setPlaceholderColor(const QColor &color)
{
    if (color == m_placeholderColor)
        return;
    m_placeholderColor = color;
    emit placeholderColorChanged();
    update();
}

void PictureItem::paint(QPainter *painter)
{
    if (m_image.isNull() && m_placeholderColor.alpha() == 0)
        return;
    const QRectF target(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    // The rounded path is built on every paint because the placeholder fill uses it as its shape;
    // a zero radius gives a plain rectangle.
    QPainterPath clip;
    clip.addRoundedRect(target, m_radius, m_radius);
    if (m_radius > 0)
        painter->setClipPath(clip);
    if (m_image.isNull())
        painter->fillPath(clip, m_placeholderColor);
    else
        painter->drawImage(target, m_image);
}

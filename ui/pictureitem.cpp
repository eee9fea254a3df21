#include "pictureitem.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

PictureItem::PictureItem(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

QImage PictureItem::decode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > maximumSide || size.height() > maximumSide)
        return {};
    return reader.read();
}

void PictureItem::setBytes(const QByteArray &bytes)
{
    m_bytes = bytes;
    m_image = decode(bytes);
    emit bytesChanged();
    update();
}

void PictureItem::setRadius(qreal radius)
{
    if (qFuzzyCompare(radius, m_radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void PictureItem::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    const QRectF target(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(target, m_radius, m_radius);
        painter->setClipPath(clip);
    }
    painter->drawImage(target, m_image);
}

#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// Shows a decoded picture stretched over the whole item (never cropped or letterboxed),
// smoothly scaled and clipped to a rounded rectangle: the result square and the thumbnails of
// the kept pictures. It decodes nothing: pictures arrive decoded off the GUI thread. Without a
// picture it fills the rounded rectangle with placeholderColor (transparent: shows nothing).
class PictureItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    // A variant holding a QImage: qmllint 6.4 knows no QImage type, so a QImage-typed property
    // could not be checked. Anything else reads as no picture.
    Q_PROPERTY(QVariant image READ imageValue WRITE setImageValue NOTIFY imageChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(QColor placeholderColor READ placeholderColor WRITE setPlaceholderColor NOTIFY
                   placeholderColorChanged)
    Q_PROPERTY(bool decoded READ isDecoded NOTIFY imageChanged)

public:
    explicit PictureItem(QQuickItem *parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage &image);
    QVariant imageValue() const { return QVariant::fromValue(m_image); }
    void setImageValue(const QVariant &image);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    QColor placeholderColor() const { return m_placeholderColor; }
    void setPlaceholderColor(const QColor &color);
    bool isDecoded() const { return !m_image.isNull(); }

    // Render thread, GUI thread blocked: touches only the image, radius and colour.
    void paint(QPainter *painter) override;

signals:
    void imageChanged();
    void radiusChanged();
    void placeholderColorChanged();

private:
    QImage m_image;
    qreal m_radius = 0;
    QColor m_placeholderColor = Qt::transparent;
};

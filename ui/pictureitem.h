#pragma once

#include <QByteArray>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// Shows encoded picture bytes stretched over the whole item (never cropped or letterboxed),
// clipped to a rounded rectangle. The bytes are decoded afresh whenever they change, so an
// older picture never stands in for newer bytes. Undecodable bytes show nothing.
class PictureItem : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray bytes READ bytes WRITE setBytes NOTIFY bytesChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(bool decoded READ isDecoded NOTIFY bytesChanged)

public:
    explicit PictureItem(QQuickItem *parent = nullptr);

    QByteArray bytes() const { return m_bytes; }
    void setBytes(const QByteArray &bytes);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);
    bool isDecoded() const { return !m_image.isNull(); }

    // Render thread, GUI thread blocked: touches only the decoded image.
    void paint(QPainter *painter) override;

    // Refuses pictures larger than this many pixels a side before decoding them.
    static constexpr int maximumSide = 8192;
    static QImage decode(const QByteArray &bytes);

signals:
    void bytesChanged();
    void radiusChanged();

private:
    QByteArray m_bytes;
    QImage m_image;
    qreal m_radius = 0;
};

#include "iconprovider.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QByteArray IconProvider::svg(const QString &name, const QString &color)
{
    // Names are symbol names: letters, digits and dots only, so no path can be smuggled in.
    for (const QChar c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('.'))
            return {};
    }
    QFile file(QStringLiteral(":/qt/qml/Sketchmind/Ui/icons/%1.svg").arg(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    text.replace("currentColor", color.toLatin1());
    return text;
}

QImage IconProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    const QString name = id.section(QLatin1Char('/'), 0, 0);
    // "#" would start a URL fragment, so hex colours come without it.
    QString color = id.section(QLatin1Char('/'), 1);
    if (color.size() == 6 && QColor::isValidColorName(QLatin1Char('#') + color))
        color.prepend(QLatin1Char('#'));
    if (!QColor::isValidColorName(color))
        color = QStringLiteral("#000000");
    const QSize pixels = requestedSize.isValid() && !requestedSize.isEmpty()
                             ? requestedSize.boundedTo(QSize(1024, 1024))
                             : QSize(48, 48);
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(svg(name, QColor(color).name()));
    if (renderer.isValid()) {
        QPainter painter(&image);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    if (size)
        *size = pixels;
    return image;
}

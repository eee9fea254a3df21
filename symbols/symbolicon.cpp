#include "symbolicon.h"

#include "console.h"

#include <QFile>
#include <QPainter>
#include <QQmlFile>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSvgRenderer>

namespace {

// Symbols are a few kilobytes; a larger file is not one of ours.
constexpr qint64 kMaxSymbolBytes = 256 * 1024;

QStringList &searchPathList()
{
    static QStringList paths{QStringLiteral(":/qt/qml/Sketchmind/Symbols/icons")};
    return paths;
}

} // namespace

SymbolIcon::SymbolIcon(QQuickItem *parent) : QQuickPaintedItem(parent)
{
    setImplicitSize(24, 24);
    setAntialiasing(true);
}

void SymbolIcon::addSearchPath(const QString &directory)
{
    QStringList &paths = searchPathList();
    paths.removeAll(directory);
    paths.prepend(directory);
}

QStringList SymbolIcon::searchPaths()
{
    return searchPathList();
}

QString SymbolIcon::resolve(const QString &name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    if (!allowed.match(name).hasMatch())
        return {};
    for (const QString &directory : searchPathList()) {
        const QString path = directory + u'/' + name + QStringLiteral(".svg");
        if (QFile::exists(path))
            return path;
    }
    return {};
}

QImage SymbolIcon::render(const QString &svgPath, const QSize &pixelSize, const QColor &color)
{
    if (svgPath.isEmpty() || pixelSize.isEmpty())
        return {};
    QFile file(svgPath);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSymbolBytes)
        return {};
    QByteArray svg = file.readAll();
    // The symbol's currentColor takes the tint; other colours in it (the white mark cut into
    // a filled circle) stay as drawn.
    svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        return {};

    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Keep the symbol's proportions inside a non-square item.
    QSizeF size = renderer.viewBoxF().size();
    if (size.isEmpty())
        size = pixelSize;
    size.scale(QSizeF(pixelSize), Qt::KeepAspectRatio);
    const QRectF target((pixelSize.width() - size.width()) / 2,
                        (pixelSize.height() - size.height()) / 2, size.width(), size.height());
    renderer.render(&painter, target);
    if (color.alpha() < 255) {
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.fillRect(image.rect(), QColor(0, 0, 0, color.alpha()));
    }
    painter.end();
    return image;
}

void SymbolIcon::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged();
    polish();
}

void SymbolIcon::setSource(const QUrl &source)
{
    if (source == m_source)
        return;
    m_source = source;
    emit sourceChanged();
    polish();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    emit colorChanged();
    polish();
}

QString SymbolIcon::filePath() const
{
    if (!m_source.isEmpty())
        return QQmlFile::urlToLocalFileOrQrc(m_source);
    return resolve(m_name);
}

void SymbolIcon::updatePolish()
{
    const QString path = filePath();
    const bool wanted = !m_source.isEmpty() || !m_name.isEmpty();
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize pixels = (size() * ratio).toSize();
    QImage image = render(path, pixels, m_color);

    // A missing symbol is a packaging fault worth one line; an empty item is not.
    const bool valid = !path.isEmpty() && (pixels.isEmpty() || !image.isNull());
    if (!valid && wanted)
        printConsoleLine(lcSymbols, ConsoleLevel::Error,
                         QStringLiteral("Symbol not found: ") +
                             oneLine(m_source.isEmpty() ? m_name : m_source.toString(), 120));
    m_image = std::move(image);
    if (valid != m_valid) {
        m_valid = valid;
        emit validChanged();
    }
    update();
}

void SymbolIcon::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(boundingRect(), m_image);
}

void SymbolIcon::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

void SymbolIcon::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickPaintedItem::itemChange(change, value);
    if (change == ItemDevicePixelRatioHasChanged || change == ItemSceneChange)
        polish();
}

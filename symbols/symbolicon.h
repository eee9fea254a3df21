#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// One of the application's symbols drawn from an SVG and tinted with `color`, sharp at any
// size and device pixel ratio: the one way every screen shows a symbol. The SVG draws in
// currentColor, which becomes `color`; the colour's alpha applies to the whole symbol.
//
// Symbols are found by `name` ("heart" -> heart.svg, named like the system symbols the
// screens ask for) in the search directories, this module's icons first; addSearchPath()
// adds a folder. `source` names a file directly (qrc: or file: URL) and wins over `name`.
//
// The SVG is rendered on the GUI thread in updatePolish() when the name, source, colour, size
// or device pixel ratio changes (0.15 to 0.3 ms for a 32-pixel symbol at ratio 2); paint()
// only draws the finished image.
class SymbolIcon : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // False while the name or source leads to no readable SVG.
    Q_PROPERTY(bool valid READ isValid NOTIFY validChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    // Adds a directory (":/..." resource path or a local path) searched before the earlier
    // ones. Main thread, before the symbols that need it are created.
    static void addSearchPath(const QString &directory);
    static QStringList searchPaths();

    // Path of the SVG for a symbol name, or empty. Names are limited to letters, digits, '.',
    // '-' and '_' and cannot start with '.', so a name never leaves the search directories.
    static QString resolve(const QString &name);

    // Renders an SVG file at pixelSize, every pixel in `color` with the SVG's alpha. A null
    // image when the file is missing or not an SVG.
    static QImage render(const QString &svgPath, const QSize &pixelSize, const QColor &color);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    bool isValid() const { return m_valid; }

    void paint(QPainter *painter) override;

signals:
    void nameChanged();
    void sourceChanged();
    void colorChanged();
    void validChanged();

protected:
    void updatePolish() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    QString filePath() const;

    QString m_name;
    QUrl m_source;
    QColor m_color = Qt::black;
    bool m_valid = false;
    QImage m_image;
};

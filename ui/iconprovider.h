#pragma once

#include <QQuickImageProvider>

// "image://icon/<symbol name>/<colour>" renders one of our SVG symbols (named like the
// system symbols the screen asks for) in the given colour, at the requested pixel size, so
// icons stay crisp at any device pixel ratio. Unknown names give a transparent image.
class IconProvider : public QQuickImageProvider
{
public:
    IconProvider();
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // The SVG text of a symbol with its colour applied, or empty.
    static QByteArray svg(const QString &name, const QString &color);
};

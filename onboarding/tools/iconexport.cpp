// Renders the application icon's SVG to PNG files at build time:
//   sketchmind-iconexport ICON.svg EDGE OUT.png [EDGE OUT.png ...]
// Exits non-zero with one line on standard error when the SVG or a PNG fails.

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 4 || argc % 2 != 0) {
        std::fprintf(stderr, "usage: %s ICON.svg EDGE OUT.png [EDGE OUT.png ...]\n", argv[0]);
        return 2;
    }
    QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "%s: not a readable SVG\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; i += 2) {
        const int edge = std::atoi(argv[i]);
        if (edge < 16 || edge > 4096) {
            std::fprintf(stderr, "%s: edge must be 16 to 4096 pixels\n", argv[i]);
            return 2;
        }
        QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter, QRectF(0, 0, edge, edge));
        painter.end();
        if (!image.save(QString::fromLocal8Bit(argv[i + 1]), "PNG")) {
            std::fprintf(stderr, "%s: cannot write PNG\n", argv[i + 1]);
            return 1;
        }
    }
    return 0;
}

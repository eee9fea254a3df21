/*
 * Exercises the drawing model's rendering and encoding through Qt Test's data-driven slots. Each
 * *_data slot adds named rows of columns, and QtTest runs the matching slot once per row, which
 * reads the values with QFETCH. The raster tests build a StrokeRaster stroke by stroke with append
 * and takeLast, then compare it with one rebuilt by reset from the same strokes, so incremental
 * drawing and undo must equal a full redraw. Other slots check StrokePainter output,
 * ViewTransform's pointer-to-document mapping, export sizes and file names, and JpegEncoder's
 * bytes against a plain TurboJPEG encode. Helpers in the anonymous namespaces draw one stroke
 * alone, probe a pixel's neighbourhood for ink and make repeatable noisy images.
 */
#include "drawing.h"
#include "drawingtesthelpers.h"
#include "jpegencoder.h"
#include "sketchexport.h"
#include "strokepainter.h"
#include "strokeraster.h"
#include "viewtransform.h"

#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>

#include <turbojpeg.h>

// QtTest finds and runs these private slots in declaration order; each slot that has a matching
// *_data slot runs once per row that slot adds.
class TestDrawingModel : public QObject
{
    Q_OBJECT

private slots:
    void rasterUndoMatchesFullRedraw_data();
    void rasterUndoMatchesFullRedraw();
    void groundedRasterMatchesComposition_data();
    void groundedRasterMatchesComposition();
    void eraserClearsToWhiteInSnapshot();
    void translucentInkIsLaidOnce();
    void varyingWidthInkLiesBetweenItsNarrowestAndWidestNib_data();
    void varyingWidthInkLiesBetweenItsNarrowestAndWidestNib();
    void pressureSetsPenWidth();
    void areaRasterMatchesTheWholeOne_data();
    void areaRasterMatchesTheWholeOne();
    void viewTransformMapsPointerToDocument_data();
    void viewTransformMapsPointerToDocument();
    void documentRendersSharpAtAnySize_data();
    void documentRendersSharpAtAnySize();
    void exportWritesTheWholeDocument_data();
    void exportWritesTheWholeDocument();
    void exportNamesArePng_data();
    void exportNamesArePng();
    void jpegKeepsFullChroma();
    void jpegDecodesAsOneScan_data();
    void jpegDecodesAsOneScan();
    void jpegCodesOnlyChangedRows_data();
    void jpegCodesOnlyChangedRows();
    void jpegCodesEverythingForANewKind_data();
    void jpegCodesEverythingForANewKind();
};

// Each row pairs a drawing with a raster size in points and a pixels-per-point scale; at the
// fractional scale of 1.5, stroke edges fall between pixels, and a 300-point square becomes 450
// pixels.
void TestDrawingModel::rasterUndoMatchesFullRedraw_data()
{
    QTest::addColumn<Drawing>("drawing");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<qreal>("scale");

    QTest::newRow("mixed inks") << makeDrawing(60, 300) << QSize(300, 300) << 1.0;
    QTest::newRow("mixed inks, 2 pixels per point")
        << makeDrawing(60, 300) << QSize(300, 300) << 2.0;
    QTest::newRow("mixed inks, 1.5 pixels per point")
        << makeDrawing(60, 300) << QSize(300, 300) << 1.5;
    // Ten strokes, then an eraser diagonal across the whole square, then five more strokes, so
    // undo must restore ink both under and over an erased band.
    Drawing eraser = makeDrawing(10, 300);
    eraser.strokes.append(
        makeStroke({QPointF(0, 0), QPointF(300, 300)}, Tool{InkType::Eraser, Qt::black, 20}));
    eraser.strokes.append(makeDrawing(5, 300).strokes);
    QTest::newRow("with erasers") << eraser << QSize(300, 300) << 1.0;
    // Strokes covering the whole raster overflow the memory kept for undo, so the oldest
    // steps are taken back by a full redraw.
    Drawing big;
    // Forty 30-wide strokes spanning the 1000-point square; InkType(i % 3) cycles through the
    // first three ink types, and hue i * 9 runs from 0 to 351.
    for (int i = 0; i < 40; ++i)
        big.strokes.append(makeStroke({QPointF(0, i * 20), QPointF(999, 999 - i * 20)},
                                      Tool{InkType(i % 3), QColor::fromHsv(i * 9, 255, 255), 30}));
    QTest::newRow("beyond the undo budget") << big << QSize(1000, 1000) << 1.0;
    // The first stroke is clipped at the raster's top-left corner, and the second lies wholly
    // beyond the 100-point square, so appending or taking it back must change nothing visible.
    QTest::newRow("partly outside") << Drawing{{makeStroke({QPointF(-50, -50), QPointF(20, 20)}),
                                                makeStroke({QPointF(500, 500), QPointF(600, 600)})}}
                                    << QSize(100, 100) << 1.0;
}

void TestDrawingModel::groundedRasterMatchesComposition_data()
{
    // Reuses the same rows; the test skips any row whose scale is not 1.
    rasterUndoMatchesFullRedraw_data();
}

// A raster over opaque white is what the transparent one composed over white gives.
void TestDrawingModel::groundedRasterMatchesComposition()
{
    QFETCH(Drawing, drawing);
    QFETCH(QSize, size);
    QFETCH(qreal, scale);
    if (scale != 1)
        QSKIP("snapshots are made at one pixel per point");

    // clear receives every stroke at once over a transparent ground, while grounded starts empty
    // over opaque white and receives the strokes one at a time, so appending onto a white ground
    // is checked too.
    StrokeRaster clear;
    clear.reset(size, scale, drawing);
    StrokeRaster grounded;
    grounded.reset(size, scale, Drawing(), Qt::white);
    for (const Stroke &stroke : drawing.strokes)
        grounded.append(stroke);
    // An opaque ground must give an image with no alpha channel.
    QCOMPARE(grounded.image().format(), QImage::Format_RGB32);

    const QImage composed = clear.squareOverWhite(size.width());
    // worst is the largest difference in any single colour channel over all pixels; alpha is
    // ignored because both images are compared as opaque colours.
    int worst = 0;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = composed.pixel(x, y), b = grounded.image().pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    }
    // Blending over white at once or later rounds differently by a step or two.
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));

    // Taking strokes back restores the white ground.
    for (qsizetype i = 0; i < drawing.strokes.size(); ++i)
        grounded.takeLast(Drawing{drawing.strokes.first(drawing.strokes.size() - i - 1)});
    // The loop's last pass gives takeLast an empty drawing (i = n - 1 keeps n - 1 - i = 0
    // strokes), so the image must equal a plain white RGB32 fill of the same size.
    QImage white(grounded.image().size(), QImage::Format_RGB32);
    white.fill(Qt::white);
    QCOMPARE(grounded.image(), white);
}

void TestDrawingModel::rasterUndoMatchesFullRedraw()
{
    QFETCH(Drawing, drawing);
    QFETCH(QSize, size);
    QFETCH(qreal, scale);

    // raster is built stroke by stroke, and reference is drawn from scratch; the two must match
    // bit for bit, with no rounding allowance.
    StrokeRaster raster;
    raster.reset(size, scale, Drawing());
    for (const Stroke &stroke : drawing.strokes)
        raster.append(stroke);

    StrokeRaster reference;
    reference.reset(size, scale, drawing);
    // The pixel size is the point size times the scale, rounded by QSizeF::toSize: 300 points at
    // 1.5 give 450 pixels.
    QCOMPARE(raster.image().size(), (size.toSizeF() * scale).toSize());
    QCOMPARE(raster.image(), reference.image());

    Drawing remaining = drawing;
    // Each pass drops the newest stroke, passes what remains to takeLast and rebuilds the
    // reference from that same remainder; the failure message gives the stroke count at which the
    // two first differ.
    while (!remaining.isEmpty()) {
        remaining.strokes.removeLast();
        raster.takeLast(remaining);
        reference.reset(size, scale, remaining);
        QVERIFY2(
            raster.image() == reference.image(),
            qPrintable(
                QStringLiteral("after taking back to %1 strokes").arg(remaining.strokes.size())));
    }
}

void TestDrawingModel::eraserClearsToWhiteInSnapshot()
{
    // A 40-wide black pen line across y = 50 and a 10-wide eraser down x = 50 meet at (50, 50).
    const Tool pen{InkType::Pen, Qt::black, 40};
    Drawing drawing{
        {makeStroke({QPointF(0, 50), QPointF(100, 50)}, pen),
         makeStroke({QPointF(50, 0), QPointF(50, 100)}, Tool{InkType::Eraser, Qt::black, 10})}};
    StrokeRaster raster;
    raster.reset(QSize(100, 100), 1, drawing);
    // In the transparent raster, the eraser clears pixels to alpha 0 instead of painting them
    // white, while (20, 50), under the pen alone, stays fully opaque.
    QCOMPARE(qAlpha(raster.image().pixel(50, 50)), 0);
    QCOMPARE(qAlpha(raster.image().pixel(20, 50)), 255);

    // squareOverWhite makes the erased pixel and the never-drawn corner at (5, 5) white, and keeps
    // the pen's black.
    const QImage square = raster.squareOverWhite(100);
    QCOMPARE(square.size(), QSize(100, 100));
    QCOMPARE(square.pixel(50, 50), qRgb(255, 255, 255));
    QCOMPARE(square.pixel(5, 5), qRgb(255, 255, 255));
    QCOMPARE(square.pixel(20, 50), qRgb(0, 0, 0));
}

void TestDrawingModel::translucentInkIsLaidOnce()
{
    // A marker stroke crossing itself: where it crosses, the ink must not be darker.
    const Stroke loop = makeStroke(
        {QPointF(10, 50), QPointF(90, 50), QPointF(90, 90), QPointF(50, 90), QPointF(50, 10)},
        Tool{InkType::Marker, Qt::blue, 6});
    QImage image(100, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    StrokePainter::paint(painter, loop);
    painter.end();
    // The last segment runs back up x = 50 and crosses the first segment at (50, 50), while (30,
    // 50) lies under the first segment only. An alpha strictly between 0 and 255 there shows that
    // the marker is translucent, so a doubled layer at the crossing would read higher.
    const int crossing = qAlpha(image.pixel(50, 50));
    const int plain = qAlpha(image.pixel(30, 50));
    QVERIFY(plain > 0 && plain < 255);
    QCOMPARE(crossing, plain);
}

namespace {

// A stroke through `points` with a pressure for each, drawn alone into a transparent square.
QImage inkAlone(const QList<QPointF> &points, const QList<float> &pressures, const Tool &tool,
                int side, qreal scale)
{
    // makeStroke gives every point a pressure, and this loop overwrites them one by one, so
    // pressures must be at least as long as points.
    Stroke stroke = makeStroke(points, tool);
    for (qsizetype i = 0; i < points.size(); ++i)
        stroke.points[i].pressure = pressures[i];
    // The square is side points multiplied by scale to get pixels, and the painter is scaled by
    // the same factor so the stroke stays in points: side 768 at 0.5 gives a 384-pixel image.
    QImage image(QSize(side, side) * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    StrokePainter::paint(painter, stroke);
    return image;
}

// Returns true only when the pixel and its eight neighbours carry no ink at all; neighbours beyond
// the image are skipped, so pixels on the edge test a smaller block.
bool noInkNear(const QImage &image, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (image.valid(x + dx, y + dy) && qAlpha(image.pixel(x + dx, y + dy)) > 0)
                return false;
    return true;
}

} // namespace

void TestDrawingModel::varyingWidthInkLiesBetweenItsNarrowestAndWidestNib_data()
{
    QTest::addColumn<QList<QPointF>>("points");
    QTest::addColumn<Tool>("tool");
    QTest::addColumn<qreal>("scale");

    // Each path stresses changing width differently: sharp reversals in zigzag and hairpin, a
    // self-crossing in loop, a steadily widening curve in spiral and constant overlap in jitter.
    QList<QPointF> straight, zigzag, hairpin, loop, spiral, jitter;
    for (int k = 0; k < 30; ++k)
        straight << QPointF(60 + k * 22, 380);
    for (int k = 0; k < 30; ++k)
        zigzag << QPointF(60 + k * 22, k % 2 ? 250 : 500);
    hairpin << QPointF(100, 300) << QPointF(600, 300) << QPointF(620, 330) << QPointF(600, 360)
            << QPointF(100, 360);
    for (int k = 0; k <= 40; ++k)
        loop << QPointF(384 + 200 * std::sin(k * 0.2), 384 + 150 * std::sin(k * 0.4));
    for (int k = 0; k <= 120; ++k)
        spiral << QPointF(384 + k * 2.5 * std::cos(k * 0.25), 384 + k * 2.5 * std::sin(k * 0.25));
    // k * 37 % 11 takes values 0 to 10 and k * 53 % 7 takes values 0 to 6, so the 200 points keep
    // revisiting an 11-by-7 patch and the stroke lies over itself many times.
    for (int k = 0; k < 200; ++k)
        jitter << QPointF(300 + (k * 37 % 11), 300 + (k * 53 % 7));
    // wide uses the largest width that Tool allows, and thin uses 6.
    const Tool wide{InkType::Pen, Qt::black, Tool::maximumWidth};
    const Tool thin{InkType::Pen, Qt::black, 6};
    const Tool pencil{InkType::Pencil, Qt::blue, 60};
    QTest::newRow("straight, wide") << straight << wide << 1.0;
    QTest::newRow("zigzag, wide") << zigzag << wide << 1.0;
    QTest::newRow("zigzag, thin") << zigzag << thin << 1.0;
    QTest::newRow("hairpin, wide") << hairpin << wide << 1.0;
    QTest::newRow("hairpin, thin, 2 pixels per unit") << hairpin << thin << 2.0;
    QTest::newRow("loop crossing itself") << loop << wide << 1.0;
    QTest::newRow("spiral, thin") << spiral << thin << 1.0;
    QTest::newRow("spiral, translucent pencil") << spiral << pencil << 1.0;
    // At 0.5 the 768-point square is rendered at 384 pixels, so the jitter patch is only a few
    // pixels across.
    QTest::newRow("jitter in place") << jitter << wide << 0.5;
    QTest::newRow("jitter, translucent pencil") << jitter << pencil << 1.0;
}

// Ink of a changing width covers every pixel that the narrowest nib covers (no hole) and
// none that the widest would not reach, and translucent ink is laid once where it overlaps
// itself.
void TestDrawingModel::varyingWidthInkLiesBetweenItsNarrowestAndWidestNib()
{
    QFETCH(QList<QPointF>, points);
    QFETCH(Tool, tool);
    QFETCH(qreal, scale);
    const int side = 768;
    QList<float> pressures;
    // A fixed seed gives the same pressures on every run. Bits 16 to 23 give a byte b that maps to
    // 0.2 + 0.8 * b / 255, so pressures range from 0.2 (b = 0) to 1.0 (b = 255).
    quint32 noise = 7;
    for (qsizetype i = 0; i < points.size(); ++i) {
        noise = noise * 1103515245u + 12345u;
        pressures << 0.2f + 0.8f * float(noise >> 16 & 0xFF) / 255.0f;
    }
    // The narrowest and widest references redraw the same path with every point at the lightest or
    // the firmest pressure found in the varying list.
    const float lightest = *std::min_element(pressures.cbegin(), pressures.cend());
    const float firmest = *std::max_element(pressures.cbegin(), pressures.cend());
    const QImage varying = inkAlone(points, pressures, tool, side, scale);
    const QImage narrowest =
        inkAlone(points, QList<float>(points.size(), lightest), tool, side, scale);
    const QImage widest = inkAlone(points, QList<float>(points.size(), firmest), tool, side, scale);

    // full is the alpha that a single layer of this ink reaches: 255 for opaque ink and lower for
    // translucent ink. Passing it through qRgba and qAlpha keeps it an int from 0 to 255.
    const int full = qAlpha(qRgba(0, 0, 0, qRound(StrokePainter::inkColor(tool).alphaF() * 255)));
    int holes = 0, outside = 0, doubled = 0;
    QPoint firstHole;
    for (int y = 0; y < varying.height(); ++y) {
        for (int x = 0; x < varying.width(); ++x) {
            const int v = qAlpha(varying.pixel(x, y));
            // Antialiased edges of the two ways of drawing differ by a fraction of a pixel; a
            // hole or a spill is most of one, and a spill lies beyond the next pixel.
            if (qAlpha(narrowest.pixel(x, y)) >= full - 1 && v < full / 2 && holes++ == 0)
                firstHole = QPoint(x, y);
            // outside counts pixels over half inked that have no ink from the widest reference
            // within one pixel; doubled counts pixels more than one step above a single layer,
            // which only translucent ink laid over itself could reach.
            outside += v > full / 2 && noInkNear(widest, x, y);
            doubled += v > full + 1;
        }
    }
    QVERIFY2(holes == 0, qPrintable(QStringLiteral("%1 holes, the first at %2, %3")
                                        .arg(holes)
                                        .arg(firstHole.x())
                                        .arg(firstHole.y())));
    QCOMPARE(outside, 0);
    QCOMPARE(doubled, 0);
}

void TestDrawingModel::pressureSetsPenWidth()
{
    const Tool pen{InkType::Pen, Qt::black, 20};
    auto height = [](const Stroke &s) {
        // bounds() adds one pixel of antialiasing on each side.
        return StrokePainter::bounds(s).height() - 2;
    };
    // Both strokes are the same horizontal line, with pressure as makeStroke's third argument. At
    // pressure 0.1 the pen must be less than half as thick as at 1.0, and full pressure gives the
    // tool's width of 20.
    const qreal light = height(makeStroke({QPointF(0, 50), QPointF(100, 50)}, pen, 0.1f));
    const qreal firm = height(makeStroke({QPointF(0, 50), QPointF(100, 50)}, pen, 1.0f));
    QVERIFY2(light < firm / 2, qPrintable(QStringLiteral("%1 vs %2").arg(light).arg(firm)));
    QCOMPARE(qRound(firm), 20);

    // Marker width ignores pressure, so both pressures give the same height.
    const Tool marker{InkType::Marker, Qt::black, 20};
    QCOMPARE(height(makeStroke({QPointF(0, 50), QPointF(100, 50)}, marker, 0.1f)),
             height(makeStroke({QPointF(0, 50), QPointF(100, 50)}, marker, 1.0f)));
}

void TestDrawingModel::areaRasterMatchesTheWholeOne_data()
{
    QTest::addColumn<Drawing>("drawing");
    QTest::addColumn<QRectF>("area");
    QTest::addColumn<qreal>("scale");

    // An eraser across the whole 768-point diagonal splits the strokes made before it from those
    // made after, so the area raster must place ink on both sides of an erase.
    Drawing mixed = makeDrawing(80);
    mixed.strokes.append(
        makeStroke({QPointF(0, 0), QPointF(768, 768)}, Tool{InkType::Eraser, Qt::black, 30}));
    mixed.strokes.append(makeDrawing(20, 700).strokes);
    QTest::newRow("inks and an eraser, a middle part at 4x")
        << mixed << QRectF(200, 150, 240, 180) << 4.0;
    QTest::newRow("the top-left corner at 2.5x") << mixed << QRectF(0, 0, 100, 100) << 2.5;
    Drawing pictured = mixed;
    pictured.picture = makePicture("PNG", QSize(64, 48));
    QTest::newRow("over a picture, the lower right at 3x")
        << pictured << QRectF(500, 520, 268, 248) << 3.0;
}

// A raster of part of the document is that part of the whole raster at the same scale, also
// after strokes are added and taken back: ink, eraser and picture all land where they belong.
void TestDrawingModel::areaRasterMatchesTheWholeOne()
{
    QFETCH(Drawing, drawing);
    QFETCH(QRectF, area);
    QFETCH(qreal, scale);

    const QSize document(768, 768);
    // The area becomes a pixel rectangle by truncating each product: (200, 150, 240, 180) at 4x
    // gives origin (800, 600) and size 960 by 720, and the corner area at 2.5x gives 250 by 250.
    const QRect pixels(QPoint(int(area.x() * scale), int(area.y() * scale)),
                       QSize(int(area.width() * scale), int(area.height() * scale)));
    // crop renders the whole 768-point document at the same scale over white and cuts those pixels
    // out, giving the reference for the area raster.
    const auto crop = [&](const Drawing &d) {
        StrokeRaster whole;
        whole.reset(document, scale, d, Qt::white);
        return whole.image().copy(pixels);
    };
    // Antialiased edges may round one step apart where the painter's clip differs.
    const auto same = [](const QImage &a, const QImage &b, QString *why) {
        if (a.size() != b.size()) {
            QDebug(why) << a.size() << b.size();
            return false;
        }
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                if (!near(a.pixel(x, y), b.pixel(x, y), 2)) {
                    QDebug(why) << "pixel" << x << y << Qt::hex << a.pixel(x, y) << b.pixel(x, y);
                    return false;
                }
        return true;
    };

    // first leaves out the last ten strokes but keeps the picture, so resetArea must place the
    // picture as well as the ink.
    const Drawing first{drawing.strokes.first(drawing.strokes.size() - 10), drawing.picture};
    StrokeRaster part;
    part.resetArea(area, scale, first, Qt::white);
    QString why;
    QVERIFY2(same(part.image(), crop(first), &why), qPrintable(why));
    for (qsizetype i = first.strokes.size(); i < drawing.strokes.size(); ++i)
        part.append(drawing.strokes.at(i));
    QVERIFY2(same(part.image(), crop(drawing), &why), qPrintable("appended: " + why));
    // takeLast is called once for each of the ten appended strokes, each time with first, the
    // drawing that should remain.
    for (int i = 0; i < 10; ++i)
        part.takeLast(first);
    QVERIFY2(same(part.image(), crop(first), &why), qPrintable("taken back: " + why));
}

void TestDrawingModel::viewTransformMapsPointerToDocument_data()
{
    QTest::addColumn<qreal>("side");
    QTest::addColumn<QPointF>("zoomAt");
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<QPointF>("pan");
    QTest::addColumn<qreal>("resizeTo");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QPointF>("document");
    QTest::addColumn<qreal>("expectedZoom");

    // A 384-point square shows the 768-unit document at half a point per unit.
    const QPointF none;
    // When fitted, 384 points show 768 units, or 2 units per point, so the pointer at (100, 300)
    // names (200, 600).
    QTest::newRow("fitted") << 384.0 << none << 1.0 << none << 0.0 << QPointF(100, 300)
                            << QPointF(200, 600) << 1.0;
    QTest::newRow("zoom 2 about the centre keeps the centre")
        << 384.0 << QPointF(192, 192) << 2.0 << none << 0.0 << QPointF(192, 192)
        << QPointF(384, 384) << 2.0;
    // At 2x, the 384 points show 384 units centred on (384, 384), so the view's corner names (192,
    // 192).
    QTest::newRow("zoom 2 about the centre, the corner")
        << 384.0 << QPointF(192, 192) << 2.0 << none << 0.0 << QPointF(0, 0) << QPointF(192, 192)
        << 2.0;
    QTest::newRow("zoom 4 about a pointer keeps what is under it")
        << 384.0 << QPointF(100, 50) << 4.0 << none << 0.0 << QPointF(100, 50) << QPointF(200, 100)
        << 4.0;
    // At 4x a point is half a unit, so moving 8 points right of (100, 50) moves 4 units, from
    // (200, 100) to (204, 100).
    QTest::newRow("zoom 4, then 8 points right under the pointer")
        << 384.0 << QPointF(100, 50) << 4.0 << none << 0.0 << QPointF(108, 50) << QPointF(204, 100)
        << 4.0;
    QTest::newRow("zoom at an edge is held by it") << 384.0 << QPointF(0, 384) << 8.0 << none << 0.0
                                                   << QPointF(0, 384) << QPointF(0, 768) << 8.0;
    // A request for 20x is held at 8x, and the next row holds a request below 1x at the fitted
    // zoom.
    QTest::newRow("no further than 8x") << 384.0 << QPointF(192, 192) << 20.0 << none << 0.0
                                        << QPointF(192, 192) << QPointF(384, 384) << 8.0;
    QTest::newRow("not below fitted") << 384.0 << QPointF(40, 40) << 0.5 << none << 0.0
                                      << QPointF(100, 300) << QPointF(200, 600) << 1.0;
    // At 2x a point is one unit, so panning by (48, -24) moves the document point under the view
    // centre from (384, 384) to (336, 408).
    QTest::newRow("pan at 2x moves the document with the hand")
        << 384.0 << QPointF(192, 192) << 2.0 << QPointF(48, -24) << 0.0 << QPointF(192, 192)
        << QPointF(336, 408) << 2.0;
    // A large pan is clamped: the view's left edge stops on document x = 0 and its bottom edge on
    // y = 768, so (0, 384) names (0, 768).
    QTest::newRow("pan stops at the document's edge")
        << 384.0 << QPointF(192, 192) << 2.0 << QPointF(1000, -1000) << 0.0 << QPointF(0, 384)
        << QPointF(0, 768) << 2.0;
    QTest::newRow("fitted, a pan moves nothing") << 384.0 << none << 1.0 << QPointF(50, 50) << 0.0
                                                 << QPointF(100, 300) << QPointF(200, 600) << 1.0;
    // After zooming 2x and panning 48 points, the view's top-left shows (144, 192); enlarging the
    // square to 768 points keeps that corner in place and keeps the zoom at 2.
    QTest::newRow("a resize keeps the part in view")
        << 384.0 << QPointF(192, 192) << 2.0 << QPointF(48, 0) << 768.0 << QPointF(0, 0)
        << QPointF(144, 192) << 2.0;
    // A fitted 600-point square still maps its far corner to (768, 768).
    QTest::newRow("fitted after a resize")
        << 384.0 << none << 1.0 << none << 600.0 << QPointF(600, 600) << QPointF(768, 768) << 1.0;
}

// Whatever the zoom and pan, the pointer names the document point drawn under it; zoom and
// pan keep the document covering the view and stay within 1x to 8x.
void TestDrawingModel::viewTransformMapsPointerToDocument()
{
    QFETCH(qreal, side);
    QFETCH(QPointF, zoomAt);
    QFETCH(qreal, zoom);
    QFETCH(QPointF, pan);
    QFETCH(qreal, resizeTo);
    QFETCH(QPointF, pointer);
    QFETCH(QPointF, document);
    QFETCH(qreal, expectedZoom);

    // The side is set before zooming; a resizeTo of 0 means the row has no resize.
    ViewTransform view;
    view.setViewSide(side);
    view.zoomAbout(zoomAt, zoom);
    view.panBy(pan);
    if (resizeTo > 0)
        view.setViewSide(resizeTo);
    QCOMPARE(view.zoom(), expectedZoom);
    const QPointF mapped = view.toDocument(pointer);
    QVERIFY2(QLineF(mapped, document).length() < 1e-6,
             qPrintable(QStringLiteral("%1, %2").arg(mapped.x()).arg(mapped.y())));
    // The way back lands on the pointer.
    QVERIFY(QLineF(view.toItem(document), pointer).length() < 1e-6);
    // The document still covers the view square.
    const QRectF shown = view.toItem(QRectF(0, 0, 768, 768));
    QVERIFY(shown.contains(QRectF(0, 0, view.viewSide(), view.viewSide())));

    // Fitting again shows the whole document in the square, whatever came before.
    view.fit();
    QCOMPARE(view.toDocument(QPointF(view.viewSide(), view.viewSide())), QPointF(768, 768));
    // After fit, the visible part of the document is the whole 768-unit square.
    QCOMPARE(view.visibleDocument(), QRectF(0, 0, 768, 768));
}

void TestDrawingModel::documentRendersSharpAtAnySize_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("768") << 768;
    QTest::newRow("2048") << 2048;
    QTest::newRow("4096") << 4096;
}

// A hairline of 1 unit straddling two pixel rows is grey at 768 pixels; drawn at a larger size
// from the strokes (not a smaller picture scaled up), it has a black core as wide as it
// should be.
void TestDrawingModel::documentRendersSharpAtAnySize()
{
    QFETCH(int, side);
    const Drawing drawing{
        {makeStroke({QPointF(100, 384), QPointF(668, 384)}, Tool{InkType::Pen, Qt::black, 1.0f})},
        makePicture("PNG", QSize(64, 64))};
    const QImage image = StrokeRaster::renderDocument(drawing, side);
    QCOMPARE(image.size(), QSize(side, side));
    // k is pixels per document unit, so the 1-unit line should be about k pixels thick: at 4096, k
    // is about 5.33 and the black count must be within 1.5 of that.
    const qreal k = side / 768.0;
    int black = 0;
    for (int y = 0; y < side; ++y)
        black += qGray(image.pixel(int(384 * k), y)) < 16;
    // Black pixels may appear only when rendering above 768, where the line covers at least one
    // whole pixel row.
    QCOMPARE(black > 0, side > 768);
    QVERIFY2(std::abs(black - k) <= 1.5, qPrintable(QString::number(black)));
    // The picture beneath, scaled to the same size: its bottom-right quadrant is yellow.
    QVERIFY(near(image.pixel(int(600 * k), int(600 * k)), qRgb(200, 200, 30)));
}

void TestDrawingModel::exportWritesTheWholeDocument_data()
{
    QTest::addColumn<int>("side");
    QTest::newRow("768") << 768;
    QTest::newRow("1024") << 1024;
    QTest::newRow("2048") << 2048;
    QTest::newRow("4096") << 4096;
}

// The export file is a PNG of the asked size: at 768 the very pixels of the request picture
// (picture and strokes over white); larger, drawn again from the strokes, so the edge of a
// line stays a pixel or two of blend, where the request picture scaled up would blur it over
// about as many pixels as it is enlarged.
void TestDrawingModel::exportWritesTheWholeDocument()
{
    QFETCH(int, side);
    Drawing drawing = makeDrawing(40, 600);
    drawing.picture = makePicture("JPG", QSize(120, 80)); // 512 units high, from y = 128
    // Below the picture and right of the other strokes: white on both sides of its edges.
    drawing.strokes.append(
        makeStroke({QPointF(64, 704), QPointF(760, 704)}, Tool{InkType::Pen, Qt::black, 20}));
    QTemporaryDir dir;
    // QTemporaryDir deletes the folder and its files when it goes out of scope.
    const QString path = dir.filePath(QStringLiteral("sketch.png"));
    // An empty QString from write means the export succeeded.
    QCOMPARE(SketchExport::write(drawing, side, path), QString());

    QImageReader reader(path, "png");
    const QImage image = reader.read().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(side, side));

    StrokeRaster snapshot;
    // The snapshot is the document at one pixel per unit over white, which the 768 export must
    // reproduce exactly.
    snapshot.reset(QSize(768, 768), 1, drawing, Qt::white);
    if (side == 768) {
        QCOMPARE(image, snapshot.image());
        return;
    }
    // Down a column, from white above the line to its black core: the pixels in between.
    const qreal k = side / 768.0;
    // The column at document x = 720 crosses the last 20-wide line, which runs from x = 64 to 760,
    // clear of the picture. The scan runs down from y = 660 toward 704, the line's centre, which
    // puts its upper edge near 694.
    const int x = int(720 * k);
    // blend returns how many pixels lie strictly between the last near-white pixel (grey over 239)
    // and the first near-black one (under 16), or -1 if no black is reached; white at row 1850 and
    // black at 1853 give 2.
    const auto blend = [&](const QImage &picture) {
        int lastWhite = -1;
        for (int y = int(660 * k); y < int(704 * k); ++y) {
            const int grey = qGray(picture.pixel(x, y));
            if (grey > 239)
                lastWhite = y;
            else if (grey < 16)
                return y - lastWhite - 1;
        }
        return -1;
    };
    const int sharp = blend(image);
    QVERIFY2(sharp >= 0 && sharp <= 2, qPrintable(QString::number(sharp)));
    const QImage upscaled =
        snapshot.image().scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int blurred = blend(upscaled);
    // Only when the image is enlarged more than twice (2048 and 4096) must the smoothly scaled
    // snapshot blur over more than 2 pixels; at 1024, where k is about 1.33, an upscale can still
    // look sharp.
    if (k > 2)
        QVERIFY2(blurred > 2, qPrintable(QString::number(blurred)));
}

void TestDrawingModel::exportNamesArePng_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("path");

    // A name with no suffix gets .png added, an existing png suffix in either case is kept, and a
    // dot in a folder name is not taken as a suffix.
    QTest::newRow("no suffix") << "/tmp/sketch"
                               << "/tmp/sketch.png";
    QTest::newRow("png") << "/tmp/sketch.png"
                         << "/tmp/sketch.png";
    QTest::newRow("PNG") << "/tmp/Sketch.PNG"
                         << "/tmp/Sketch.PNG";
    QTest::newRow("dots in the folder") << "/tmp/a.b/sketch"
                                        << "/tmp/a.b/sketch.png";
    // A different suffix, or a path with no file name, gives no path.
    QTest::newRow("jpg is refused") << "/tmp/sketch.jpg" << QString();
    QTest::newRow("no name") << "/tmp/" << QString();
}

void TestDrawingModel::exportNamesArePng()
{
    QFETCH(QString, chosen);
    QFETCH(QString, path);
    QString error;
    // pngPath returns the path or nullopt; the second compare requires an error message exactly
    // when no path is returned.
    const std::optional<QString> made = SketchExport::pngPath(chosen, &error);
    QCOMPARE(made.value_or(QString()), path);
    QCOMPARE(error.isEmpty(), !path.isEmpty());
}

void TestDrawingModel::jpegKeepsFullChroma()
{
    // One-pixel colour stripes: 4:2:0 would smear red and blue into each other.
    QImage image(64, 64, QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            image.setPixel(x, y, x % 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    const std::optional<QByteArray> jpeg = encodeJpeg444(image);
    QVERIFY(jpeg);
    QVERIFY(jpeg->startsWith("\xFF\xD8\xFF"));

    // Start of frame: every component sampled 1x1.
    const qsizetype sof = jpeg->indexOf("\xFF\xC0");
    QVERIFY(sof > 0);
    // In a baseline start-of-frame segment, the marker is followed by a 2-byte length, a 1-byte
    // precision and a 2-byte height and width, so offset 9 holds the component count. Each
    // component then takes three bytes (id, sampling, table), and the second byte packs the
    // horizontal and vertical sampling factors, with 0x11 meaning 1 by 1.
    const int components = quint8(jpeg->at(sof + 9));
    QCOMPARE(components, 3);
    for (int c = 0; c < components; ++c)
        QCOMPARE(quint8(jpeg->at(sof + 10 + c * 3 + 1)), quint8(0x11));

    const QImage decoded = QImage::fromData(*jpeg, "JPG");
    QCOMPARE(decoded.size(), image.size());
    // Columns 10 and 40 are blue, and 11 and 41 are red. A tolerance of 40 in red and blue allows
    // for compression error but not for the mixing of neighbours that chroma subsampling would
    // cause.
    for (int x : {10, 11, 40, 41}) {
        const QRgb expected = image.pixel(x, 20), got = decoded.pixel(x, 20);
        QVERIFY2(qAbs(qRed(got) - qRed(expected)) < 40 && qAbs(qBlue(got) - qBlue(expected)) < 40,
                 qPrintable(QStringLiteral("x=%1: %2").arg(x).arg(got, 8, 16)));
    }

    // A null image cannot be encoded and gives nullopt.
    QVERIFY(!encodeJpeg444(QImage()));
}

namespace {

// Gradients carry DC predictions from block to block; the noise makes long scans.
QImage patterned(QSize size, quint32 seed = 12345)
{
    // Red ramps with x and green with y, from 0 up to at most 254 (x = 767 of 768 gives 254). Blue
    // is 128, except on pixels where x + y is a multiple of 7, which take the top byte of the
    // noise.
    QImage image(size, QImage::Format_RGB32);
    // The generator advances once per pixel, so the same seed and size always give the same image.
    quint32 noise = seed;
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            noise = noise * 1103515245u + 12345u;
            image.setPixel(x, y,
                           qRgb((x * 255) / size.width(), (y * 255) / size.height(),
                                (x + y) % 7 == 0 ? int(noise >> 24) : 128));
        }
    }
    return image;
}

// TurboJPEG's one-scan encode, with no restart markers: the pixels every encode must give.
QImage plainlyEncoded(const QImage &image, int quality)
{
    // Format_RGB32 stores each pixel as a native 32-bit 0xffRRGGBB word, which a little-endian
    // machine lays out in memory as B, G, R, X, hence TJPF_BGRX. The pitch is bytesPerLine, so any
    // row padding is stepped over.
    tjhandle handle = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, image.constBits(), image.width(), int(image.bytesPerLine()),
                               image.height(), TJPF_BGRX, &buffer, &size, TJSAMP_444, quality,
                               TJFLAG_ACCURATEDCT);
    // If compression fails, a null QImage is returned; either way the buffer is freed and the
    // handle destroyed. Decoding with Qt's reader makes the result comparable with the decode of
    // the encoder's own output.
    QImage decoded;
    if (rc == 0)
        decoded = QImage::fromData(reinterpret_cast<const uchar *>(buffer), int(size), "JPG");
    tjFree(buffer);
    tjDestroy(handle);
    return decoded;
}

} // namespace

void TestDrawingModel::jpegDecodesAsOneScan_data()
{
    QTest::addColumn<QSize>("size");
    // The odd sizes end in partial 8-pixel blocks, and 1 by 1 is a single partial block.
    QTest::newRow("request square") << QSize(768, 768);
    QTest::newRow("odd sides") << QSize(771, 517);
    QTest::newRow("wide and short") << QSize(1000, 40);
    QTest::newRow("tall and narrow") << QSize(9, 1001);
    QTest::newRow("two block rows") << QSize(16, 16);
    QTest::newRow("one pixel") << QSize(1, 1);
}

void TestDrawingModel::jpegDecodesAsOneScan()
{
    QFETCH(QSize, size);
    const QImage image = patterned(size);
    const std::optional<QByteArray> jpeg = encodeJpeg444(image, 100);
    QVERIFY(jpeg);
    QVERIFY(jpeg->startsWith("\xFF\xD8"));
    QVERIFY(jpeg->endsWith("\xFF\xD9"));
    // Every row of blocks is a restart interval: the image's width in blocks.
    const int interval = (size.width() + 7) / 8;
    // A restart-interval segment is the marker, a 2-byte length of 4 and then the interval as two
    // big-endian bytes.
    QVERIFY(jpeg->contains(QByteArray("\xFF\xDD\x00\x04", 4) + char(interval >> 8) +
                           char(interval & 0xFF)));

    const QImage decoded = QImage::fromData(*jpeg, "JPG");
    QCOMPARE(decoded.size(), size);
    // Pixel for pixel, the decode must equal TurboJPEG's encode without restarts at the same
    // quality.
    QCOMPARE(decoded, plainlyEncoded(image, 100)); // the same coefficients, so the same pixels
}

void TestDrawingModel::jpegCodesOnlyChangedRows_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("change"); // painted over; empty: nothing changes
    // rowsCoded is the number of 8-pixel block rows the encoder must code again on the second
    // encode.
    QTest::addColumn<int>("rowsCoded");
    const QSize square(768, 768), odd(771, 517);
    QTest::newRow("nothing") << square << QRect() << 0;
    QTest::newRow("one pixel, top row") << square << QRect(5, 0, 1, 1) << 1;
    // Rows 380 to 409 fall in block rows 47 (pixels 376 to 383) through 51 (pixels 408 to 415),
    // which makes 5 rows.
    QTest::newRow("stroke across") << square << QRect(100, 380, 400, 30) << 5;
    // A 3-wide line from top to bottom touches all 96 block rows.
    QTest::newRow("top and bottom") << square << QRect(700, 0, 3, 768) << 96;
    // 517 pixel rows need 65 block rows, the last holding rows 512 to 516, and y = 516 touches
    // only that one.
    QTest::newRow("partial last row") << odd << QRect(770, 516, 1, 1) << 1;
    // Rows 15 and 16 fall on either side of a block boundary, in block rows 1 and 2.
    QTest::newRow("on a row boundary") << odd << QRect(0, 15, 771, 2) << 2;
    // (517 + 7) / 8 = 65: every block row is coded.
    QTest::newRow("everything") << odd << QRect(0, 0, 771, 517) << 65;
}

void TestDrawingModel::jpegCodesOnlyChangedRows()
{
    QFETCH(QSize, size);
    QFETCH(QRect, change);
    QFETCH(int, rowsCoded);
    const QImage before = patterned(size);
    QImage after = before;
    // An empty rectangle leaves after identical to before, so no rows should be coded again.
    if (!change.isEmpty())
        QPainter(&after).fillRect(change, Qt::black);

    // The first encode gives the encoder a prior image, and the second encode is compared against
    // it.
    JpegEncoder encoder;
    QVERIFY(encoder.encode(before));
    const std::optional<QByteArray> changed = encoder.encode(after);
    QVERIFY(changed);
    QCOMPARE(encoder.rowsCodedLast(), rowsCoded);
    // Coding again only the changed rows must still give exactly the bytes of a fresh encode of
    // the whole image.
    QCOMPARE(*changed, *encodeJpeg444(after)); // the same bytes as coding every row

    // Back again: the kept copy must have followed the change.
    const std::optional<QByteArray> back = encoder.encode(before);
    QVERIFY(back);
    QCOMPARE(encoder.rowsCodedLast(), rowsCoded);
    QCOMPARE(*back, *encodeJpeg444(before));
}

void TestDrawingModel::jpegCodesEverythingForANewKind_data()
{
    QTest::addColumn<QSize>("nextSize");
    QTest::addColumn<int>("nextQuality");
    QTest::addColumn<bool>("reset");
    QTest::newRow("other size") << QSize(768, 760) << 100 << false;
    QTest::newRow("other quality") << QSize(768, 768) << 90 << false;
    QTest::newRow("after reset") << QSize(768, 768) << 100 << true;
}

void TestDrawingModel::jpegCodesEverythingForANewKind()
{
    QFETCH(QSize, nextSize);
    QFETCH(int, nextQuality);
    QFETCH(bool, reset);
    JpegEncoder encoder;
    // Encodes a 768-square image at quality 100 first, so the encoder holds a prior image before
    // the change of size, quality or reset.
    QVERIFY(encoder.encode(patterned(QSize(768, 768)), 100));
    if (reset)
        encoder.reset();
    // The same pixels where the sizes overlap: only the size or quality tells them apart.
    const QImage next = patterned(nextSize);
    const std::optional<QByteArray> jpeg = encoder.encode(next, nextQuality);
    QVERIFY(jpeg);
    // Every block row is coded: a height of 760 gives 95 and 768 gives 96.
    QCOMPARE(encoder.rowsCodedLast(), (nextSize.height() + 7) / 8);
    // The bytes must equal a fresh encode at the requested quality.
    QCOMPARE(*jpeg, *encodeJpeg444(next, nextQuality));
}

// QTEST_GUILESS_MAIN generates a main that runs the test object without a GUI application; the moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestDrawingModel)
#include "tst_drawingmodel.moc"

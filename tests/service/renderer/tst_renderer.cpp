#include "renderer.h"

#include <QBuffer>
#include <QColor>
#include <QPainter>
#include <QRandomGenerator>
#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>
#include <thread>
#include <vector>

namespace {

struct Circle
{
    QPoint centre;
    int radius;
};

QImage throughJpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return QImage::fromData(bytes, "JPG");
}

// Black rings on white, as the canvas draws them, passed through JPEG as the app sends them.
QImage sketchOf(QSize size, const QList<Circle> &circles, bool jpeg = true)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 8));
        for (const Circle &c : circles)
            painter.drawEllipse(c.centre, c.radius, c.radius);
    }
    return jpeg ? throughJpeg(image) : image;
}

// A ring with hard edges, on the given paper.
QImage plainRing(QImage::Format format, Qt::GlobalColor paper)
{
    QImage image(128, 128, format);
    image.fill(paper);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 8));
    painter.drawEllipse(QPoint(64, 64), 40, 40);
    return image;
}

const QList<Circle> oneRing{{{128, 128}, 64}};

QImage ringSketch()
{
    return sketchOf({256, 256}, oneRing);
}

double luminance(QRgb c)
{
    return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

double distance(QRgb a, QRgb b)
{
    const double dr = qRed(a) - qRed(b), dg = qGreen(a) - qGreen(b), db = qBlue(a) - qBlue(b);
    return std::sqrt(dr * dr + dg * dg + db * db);
}

double saturation(QRgb c)
{
    return QColor(c).hsvSaturationF();
}

// True when every pixel of the square of the given half-size around centre equals the centre's.
bool uniformAround(const QImage &image, QPoint centre, int half, QString *failure)
{
    const QRgb expected = image.pixel(centre);
    for (int y = centre.y() - half; y <= centre.y() + half; ++y) {
        for (int x = centre.x() - half; x <= centre.x() + half; ++x) {
            if (image.pixel(x, y) != expected) {
                *failure = QStringLiteral("pixel (%1,%2) is %3, centre is %4")
                               .arg(x)
                               .arg(y)
                               .arg(image.pixel(x, y), 0, 16)
                               .arg(expected, 0, 16);
                return false;
            }
        }
    }
    return true;
}

RenderRequest request(const QImage &sketch, const QString &prompt, double strength, qint64 seed)
{
    return RenderRequest{sketch, prompt, strength, seed};
}

} // namespace

class TestRenderer : public QObject
{
    Q_OBJECT

private slots:
    void determinism_data();
    void determinism();
    void linesStayDark_data();
    void linesStayDark();
    void enclosedRegionIsUniformAndStandsOut_data();
    void enclosedRegionIsUniformAndStandsOut();
    void regionsTakeTheWordsInOrder();
    void backgroundIsEverythingTouchingTheBorder_data();
    void backgroundIsEverythingTouchingTheBorder();
    void pinholeInAStrokeStaysInk();
    void strengthRaisesSaturation_data();
    void strengthRaisesSaturation();
    void emptySketchFillsTheBackground_data();
    void emptySketchFillsTheBackground();
    void strengthOutOfRangeIsClamped_data();
    void strengthOutOfRangeIsClamped();
    void pixelFormatsAgree_data();
    void pixelFormatsAgree();
    void degenerateSizes_data();
    void degenerateSizes();
    void nullSketchGivesNullImage();
    void hugePrompt_data();
    void hugePrompt();
    void sameResultFromSeveralThreads();
};

void TestRenderer::determinism_data()
{
    QTest::addColumn<QString>("promptA");
    QTest::addColumn<double>("strengthA");
    QTest::addColumn<qint64>("seedA");
    QTest::addColumn<QString>("promptB");
    QTest::addColumn<double>("strengthB");
    QTest::addColumn<qint64>("seedB");
    QTest::addColumn<bool>("equal");

    const QString moon = QStringLiteral("Moon on a sea");
    QTest::newRow("same request") << moon << 0.73 << qint64(6252023) << moon << 0.73
                                  << qint64(6252023) << true;
    QTest::newRow("same request, no words")
        << QString() << 0.5 << qint64(1) << QString() << 0.5 << qint64(1) << true;
    QTest::newRow("same request, unknown words")
        << QStringLiteral("zorblax wibble") << 1.0 << qint64(-7) << QStringLiteral("zorblax wibble")
        << 1.0 << qint64(-7) << true;
    QTest::newRow("other seed") << moon << 0.73 << qint64(6252023) << moon << 0.73
                                << qint64(6252024) << false;
    QTest::newRow("other seed at strength 0")
        << moon << 0.0 << qint64(6252023) << moon << 0.0 << qint64(1) << false;
    QTest::newRow("other seed, no words")
        << QString() << 0.73 << qint64(1) << QString() << 0.73 << qint64(2) << false;
    QTest::newRow("other prompt") << moon << 0.73 << qint64(6252023)
                                  << QStringLiteral("A red barn in a field") << 0.73
                                  << qint64(6252023) << false;
    QTest::newRow("other unknown word") << QStringLiteral("zorblax") << 0.73 << qint64(3)
                                        << QStringLiteral("quibble") << 0.73 << qint64(3) << false;
    QTest::newRow("other strength")
        << moon << 0.2 << qint64(6252023) << moon << 0.8 << qint64(6252023) << false;
}

void TestRenderer::determinism()
{
    QFETCH(QString, promptA);
    QFETCH(double, strengthA);
    QFETCH(qint64, seedA);
    QFETCH(QString, promptB);
    QFETCH(double, strengthB);
    QFETCH(qint64, seedB);
    QFETCH(bool, equal);

    const QImage sketch = ringSketch();
    const QImage a = renderPreview(request(sketch, promptA, strengthA, seedA));
    const QImage b = renderPreview(request(sketch, promptB, strengthB, seedB));
    QCOMPARE(a.size(), sketch.size());
    QCOMPARE(b.size(), sketch.size());
    QCOMPARE(a == b, equal);
}

void TestRenderer::linesStayDark_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<double>("strength");

    for (double strength : {0.0, 0.5, 1.0}) {
        for (const char *prompt : {"Moon on a sea", "snow", "night", "dark forest at night", ""}) {
            QTest::addRow("%s, strength %.1f", prompt, strength)
                << QString::fromUtf8(prompt) << strength;
        }
    }
}

void TestRenderer::linesStayDark()
{
    QFETCH(QString, prompt);
    QFETCH(double, strength);

    const QImage sketch = ringSketch();
    const QImage out = renderPreview(request(sketch, prompt, strength, 42));
    // Points on the ring's centre line, all round it.
    const Circle ring = oneRing.first();
    for (int step = 0; step < 16; ++step) {
        const double a = step * 2 * std::numbers::pi / 16;
        const QPoint p(qRound(ring.centre.x() + ring.radius * std::cos(a)),
                       qRound(ring.centre.y() + ring.radius * std::sin(a)));
        QVERIFY2(luminance(out.pixel(p)) < 100, qPrintable(QStringLiteral("line at (%1,%2) is %3")
                                                               .arg(p.x())
                                                               .arg(p.y())
                                                               .arg(out.pixel(p), 0, 16)));
    }
}

void TestRenderer::enclosedRegionIsUniformAndStandsOut_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<double>("strength");
    QTest::addColumn<double>("minDistance");

    QTest::newRow("moon on a sea") << QStringLiteral("Moon on a sea") << 0.73 << 60.0;
    QTest::newRow("moon on a sea, strength 0") << QStringLiteral("Moon on a sea") << 0.0 << 10.0;
    QTest::newRow("moon on a sea, strength 1") << QStringLiteral("Moon on a sea") << 1.0 << 60.0;
    // One word must still give the region a colour of its own.
    QTest::newRow("only the backdrop word") << QStringLiteral("sea") << 1.0 << 60.0;
    QTest::newRow("white on white") << QStringLiteral("white snow") << 1.0 << 40.0;
    QTest::newRow("dark on dark") << QStringLiteral("night") << 1.0 << 40.0;
    QTest::newRow("no words") << QString() << 0.73 << 40.0;
    QTest::newRow("unknown word") << QStringLiteral("zorblax") << 0.73 << 40.0;
}

void TestRenderer::enclosedRegionIsUniformAndStandsOut()
{
    QFETCH(QString, prompt);
    QFETCH(double, strength);
    QFETCH(double, minDistance);

    const QImage out = renderPreview(request(ringSketch(), prompt, strength, 6252023));
    QString failure;
    QVERIFY2(uniformAround(out, {128, 128}, 40, &failure), qPrintable(failure));
    const QRgb region = out.pixel(128, 128);
    for (QPoint corner : {QPoint(8, 8), QPoint(247, 8), QPoint(8, 247), QPoint(247, 247)}) {
        QVERIFY2(distance(region, out.pixel(corner)) >= minDistance,
                 qPrintable(QStringLiteral("region %1, background %2")
                                .arg(region, 0, 16)
                                .arg(out.pixel(corner), 0, 16)));
    }
}

void TestRenderer::regionsTakeTheWordsInOrder()
{
    // Four rings, each starting lower than the one before, so they are met in this order.
    const QImage sketch =
        sketchOf({512, 256}, {{{64, 70}, 50}, {{192, 90}, 50}, {{320, 110}, 50}, {{448, 130}, 50}});
    const QImage out = renderPreview(
        request(sketch, QStringLiteral("red, green and yellow on a blue sky"), 1.0, 9));

    auto isRed = [](QRgb c) {
        return qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60;
    };
    auto isGreen = [](QRgb c) {
        return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 40;
    };
    auto isYellow = [](QRgb c) {
        return qRed(c) > qBlue(c) + 80 && qGreen(c) > qBlue(c) + 80 &&
               std::abs(qRed(c) - qGreen(c)) < 60;
    };
    auto isBlue = [](QRgb c) {
        return qBlue(c) > qRed(c) + 40;
    };
    QVERIFY2(isRed(out.pixel(64, 70)), qPrintable(QString::number(out.pixel(64, 70), 16)));
    QVERIFY2(isGreen(out.pixel(192, 90)), qPrintable(QString::number(out.pixel(192, 90), 16)));
    QVERIFY2(isYellow(out.pixel(320, 110)), qPrintable(QString::number(out.pixel(320, 110), 16)));
    // The colours cycle.
    QVERIFY2(isRed(out.pixel(448, 130)), qPrintable(QString::number(out.pixel(448, 130), 16)));
    QVERIFY2(isBlue(out.pixel(256, 240)), qPrintable(QString::number(out.pixel(256, 240), 16)));
}

void TestRenderer::backgroundIsEverythingTouchingTheBorder_data()
{
    QTest::addColumn<QImage>("sketch");
    QTest::addColumn<QList<QPoint>>("background");
    QTest::addColumn<QPoint>("region");

    auto draw = [](auto paint) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 8));
        paint(painter);
        painter.end();
        return throughJpeg(image);
    };
    QTest::newRow("line across") << draw([](QPainter &p) {
        p.drawLine(0, 100, 256, 100);
        p.drawEllipse(QPoint(128, 180), 40, 40);
    }) << QList<QPoint>{{8, 8}, {247, 8}, {128, 50}, {8, 247}, {247, 247}}
                                 << QPoint(128, 180);
    QTest::newRow("line down") << draw([](QPainter &p) {
        p.drawLine(100, 0, 100, 256);
        p.drawEllipse(QPoint(180, 128), 40, 40);
    }) << QList<QPoint>{{8, 8}, {8, 247}, {50, 128}, {247, 8}, {247, 247}}
                               << QPoint(180, 128);
    // Nothing touches the border: the largest part is the background.
    QTest::newRow("frame along the border") << draw([](QPainter &p) {
        p.drawRect(0, 0, 255, 255);
        p.drawEllipse(QPoint(128, 128), 40, 40);
    }) << QList<QPoint>{{30, 30}, {225, 30}, {30, 225}, {225, 225}}
                                            << QPoint(128, 128);
}

void TestRenderer::backgroundIsEverythingTouchingTheBorder()
{
    QFETCH(QImage, sketch);
    QFETCH(QList<QPoint>, background);
    QFETCH(QPoint, region);

    // The background depends only on the request, not on the lines: compare with a blank page.
    QImage blank(sketch.size(), QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString prompt = QStringLiteral("Moon on a sea");
    const QImage out = renderPreview(request(sketch, prompt, 1.0, 4));
    const QImage expected = renderPreview(request(blank, prompt, 1.0, 4));
    for (QPoint p : background) {
        QVERIFY2(out.pixel(p) == expected.pixel(p),
                 qPrintable(QStringLiteral("(%1,%2) is %3, background there is %4")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(out.pixel(p), 0, 16)
                                .arg(expected.pixel(p), 0, 16)));
    }
    QVERIFY(distance(out.pixel(region), expected.pixel(region)) > 60);
}

void TestRenderer::pinholeInAStrokeStaysInk()
{
    // A thick stroke with a two-pixel gap in its ink, as a stylus leaves: the gap is no region.
    QImage sketch(128, 128, QImage::Format_RGB32);
    sketch.fill(Qt::white);
    {
        QPainter painter(&sketch);
        painter.fillRect(10, 58, 108, 12, Qt::black);
        painter.fillRect(60, 63, 2, 1, Qt::white);
    }
    for (double strength : {0.0, 1.0}) {
        const QImage out =
            renderPreview(request(sketch, QStringLiteral("Moon on a sea"), strength, 1));
        QVERIFY2(luminance(out.pixel(60, 63)) < 100,
                 qPrintable(QString::number(out.pixel(60, 63), 16)));
    }
}

void TestRenderer::strengthRaisesSaturation_data()
{
    QTest::addColumn<QString>("prompt");

    QTest::newRow("moon on a sea") << QStringLiteral("Moon on a sea");
    QTest::newRow("colour words") << QStringLiteral("a red barn in a green field");
    QTest::newRow("sunset") << QStringLiteral("sunset");
    QTest::newRow("no words") << QString();
    QTest::newRow("unknown words") << QStringLiteral("zorblax quintessence");
}

void TestRenderer::strengthRaisesSaturation()
{
    QFETCH(QString, prompt);

    const QImage sketch = ringSketch();
    const QImage low = renderPreview(request(sketch, prompt, 0.0, 6252023));
    const QImage high = renderPreview(request(sketch, prompt, 1.0, 6252023));
    for (QPoint p : {QPoint(128, 128), QPoint(8, 8), QPoint(247, 247)}) {
        QVERIFY2(saturation(high.pixel(p)) > saturation(low.pixel(p)) + 0.15,
                 qPrintable(QStringLiteral("at (%1,%2): %3 at 0, %4 at 1")
                                .arg(p.x())
                                .arg(p.y())
                                .arg(low.pixel(p), 0, 16)
                                .arg(high.pixel(p), 0, 16)));
    }
    // At 0 the picture stays light, as the sketch's paper is.
    QVERIFY(luminance(low.pixel(128, 128)) > 200);
    QVERIFY(luminance(low.pixel(8, 8)) > 200);
}

void TestRenderer::emptySketchFillsTheBackground_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<double>("strength");
    QTest::addColumn<double>("minDistanceFromWhite");

    QTest::newRow("sea") << QStringLiteral("Moon on a sea") << 0.73 << 60.0;
    QTest::newRow("sea, strength 1") << QStringLiteral("Moon on a sea") << 1.0 << 60.0;
    QTest::newRow("sea, strength 0") << QStringLiteral("Moon on a sea") << 0.0 << 5.0;
    QTest::newRow("night") << QStringLiteral("night") << 0.73 << 100.0;
    QTest::newRow("no words") << QString() << 0.73 << 20.0;
    QTest::newRow("no words, strength 0") << QString() << 0.0 << 3.0;
    QTest::newRow("unknown word") << QStringLiteral("zorblax") << 0.73 << 20.0;
}

void TestRenderer::emptySketchFillsTheBackground()
{
    QFETCH(QString, prompt);
    QFETCH(double, strength);
    QFETCH(double, minDistanceFromWhite);

    // A blank page, grainy as a scan and passed through JPEG: the grain must not become lines,
    // so the picture is the one a spotless page gives.
    QImage grainy(192, 192, QImage::Format_RGB32);
    QRandomGenerator random(77);
    for (int y = 0; y < grainy.height(); ++y) {
        for (int x = 0; x < grainy.width(); ++x) {
            const int g = 255 - int(random.bounded(20));
            grainy.setPixel(x, y, qRgb(g, g, g));
        }
    }
    const QImage sketch = throughJpeg(grainy);
    QImage spotless(sketch.size(), QImage::Format_RGB32);
    spotless.fill(Qt::white);

    const QImage out = renderPreview(request(sketch, prompt, strength, 5));
    QCOMPARE(out, renderPreview(request(spotless, prompt, strength, 5)));
    double nearest = 1e9;
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x)
            nearest = std::min(nearest, distance(out.pixel(x, y), qRgb(255, 255, 255)));
    }
    QVERIFY2(nearest >= minDistanceFromWhite, qPrintable(QString::number(nearest)));
}

void TestRenderer::strengthOutOfRangeIsClamped_data()
{
    QTest::addColumn<double>("strength");
    QTest::addColumn<double>("equivalent");

    QTest::newRow("above 1") << 1.5 << 1.0;
    QTest::newRow("below 0") << -3.0 << 0.0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0.0;
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0.0;
}

void TestRenderer::strengthOutOfRangeIsClamped()
{
    QFETCH(double, strength);
    QFETCH(double, equivalent);

    const QImage sketch = ringSketch();
    const QString prompt = QStringLiteral("Moon on a sea");
    QCOMPARE(renderPreview(request(sketch, prompt, strength, 1)),
             renderPreview(request(sketch, prompt, equivalent, 1)));
}

void TestRenderer::pixelFormatsAgree_data()
{
    QTest::addColumn<QImage>("sketch");

    // Without antialiasing or JPEG every format holds the same two greys exactly.
    const QImage reference = plainRing(QImage::Format_RGB32, Qt::white);
    const QImage transparent = plainRing(QImage::Format_ARGB32, Qt::transparent);
    QTest::newRow("transparent background") << transparent;
    QTest::newRow("premultiplied")
        << transparent.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("grey") << reference.convertToFormat(QImage::Format_Grayscale8);
    QTest::newRow("indexed") << reference.convertToFormat(QImage::Format_Indexed8);
    QTest::newRow("24-bit") << reference.convertToFormat(QImage::Format_RGB888);
}

void TestRenderer::pixelFormatsAgree()
{
    QFETCH(QImage, sketch);

    const QImage reference = plainRing(QImage::Format_RGB32, Qt::white);
    const QString prompt = QStringLiteral("Moon on a sea");
    QCOMPARE(renderPreview(request(sketch, prompt, 0.73, 2)),
             renderPreview(request(reference, prompt, 0.73, 2)));
}

void TestRenderer::degenerateSizes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("expected");

    QTest::newRow("1x1") << QSize(1, 1) << QSize(1, 1);
    QTest::newRow("1x2000") << QSize(1, 2000) << QSize(1, 2000);
    QTest::newRow("2000x1") << QSize(2000, 1) << QSize(2000, 1);
    QTest::newRow("2x2") << QSize(2, 2) << QSize(2, 2);
    QTest::newRow("largest kept") << QSize(2048, 2048) << QSize(2048, 2048);
    QTest::newRow("4000x4000 scaled down") << QSize(4000, 4000) << QSize(2048, 2048);
    QTest::newRow("wide, scaled down") << QSize(4000, 10) << QSize(2048, 5);
    QTest::newRow("tall, scaled down") << QSize(10, 4000) << QSize(5, 2048);
    QTest::newRow("one pixel high, scaled down") << QSize(5000, 1) << QSize(2048, 1);
}

void TestRenderer::degenerateSizes()
{
    QFETCH(QSize, size);
    QFETCH(QSize, expected);

    // A cross of thick lines through the middle, where there is room for one.
    QImage sketch(size, QImage::Format_RGB32);
    sketch.fill(Qt::white);
    {
        QPainter painter(&sketch);
        const int pen = std::max(1, std::min(size.width(), size.height()) / 50);
        painter.setPen(QPen(Qt::black, pen));
        painter.drawLine(0, size.height() / 2, size.width(), size.height() / 2);
        painter.drawLine(size.width() / 2, 0, size.width() / 2, size.height());
    }
    const QImage out = renderPreview(request(sketch, QStringLiteral("Moon on a sea"), 0.73, 1));
    QCOMPARE(out.size(), expected);
    QCOMPARE(out.format(), QImage::Format_RGB32);
    if (size.width() >= 100 && size.height() >= 100) {
        const QPoint middle(expected.width() / 2, expected.height() / 2);
        QVERIFY(luminance(out.pixel(middle)) < 100);
        QVERIFY(luminance(out.pixel(expected.width() / 4, expected.height() / 4)) > 60);
    }
}

void TestRenderer::nullSketchGivesNullImage()
{
    QVERIFY(renderPreview(request(QImage(), QStringLiteral("moon"), 0.5, 1)).isNull());
}

void TestRenderer::hugePrompt_data()
{
    QTest::addColumn<QString>("prompt");

    const int size = 100000;
    QTest::newRow("many words") << QStringLiteral("moon sea ").repeated(size / 9 + 1).left(size);
    QTest::newRow("one long word") << QString(size, u'q');
    QTest::newRow("only spaces") << QString(size, u' ');
    QTest::newRow("only small words") << QStringLiteral("a ").repeated(size / 2);
    QTest::newRow("emoji") << QStringLiteral("\U0001F319").repeated(size / 2);
    QTest::newRow("quotes and line breaks")
        << QStringLiteral("\"night\"\n\\sky\t").repeated(size / 12 + 1).left(size);
}

void TestRenderer::hugePrompt()
{
    QFETCH(QString, prompt);

    const QImage sketch = ringSketch();
    const QImage out = renderPreview(request(sketch, prompt, 0.73, 8));
    QCOMPARE(out.size(), sketch.size());
    QCOMPARE(renderPreview(request(sketch, prompt, 0.73, 8)), out);
}

void TestRenderer::sameResultFromSeveralThreads()
{
    const QImage sketch = ringSketch();
    const QStringList prompts{QStringLiteral("Moon on a sea"), QStringLiteral("red barn"),
                              QStringLiteral("zorblax"), QString()};
    std::vector<QImage> expected;
    for (const QString &prompt : prompts)
        expected.push_back(renderPreview(request(sketch, prompt, 0.73, 3)));

    std::vector<QImage> results(prompts.size() * 4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            results[t] =
                renderPreview(request(sketch, prompts[qsizetype(t % prompts.size())], 0.73, 3));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (size_t t = 0; t < results.size(); ++t)
        QCOMPARE(results[t], expected[t % prompts.size()]);
}

QTEST_MAIN(TestRenderer)
#include "tst_renderer.moc"

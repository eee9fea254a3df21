/*
 * Tests PictureItem in two ways: by painting it straight into an image and reading pixels back,
 * and by binding its image to a var through an inline QML component. paints() builds a fresh
 * 100x100 item for each data row and sets its picture, corner radius and placeholder colour. It
 * paints onto a transparent canvas, then checks each probe point against its expected colour
 * within the row's per-channel tolerance. imageValue() first gives the item a real picture, then
 * swaps in each row's value and checks the decoded state and the image.
 */
#include "pictureitem.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>

#include <memory>

// These imports register statically linked QML plugins, so the "import Sketchmind.Ui" line in
// imageValue() resolves.
Q_IMPORT_QML_PLUGIN(Sketchmind_UiPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_DrawingPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_StatePlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_SymbolsPlugin)

// The item's painting, drawn straight into an image: paint() needs no window.
class TestPictureItem : public QObject
{
    Q_OBJECT

private slots:
    void paints_data();
    void paints();
    void imageValue_data();
    void imageValue();
};

namespace {

using Probes = QList<QPair<QPoint, QColor>>;

// Four vertical stripes, red, green, blue, yellow, 10 px each on a 40x20 picture: a stretch,
// a crop and a letterbox put different stripes under the same point of a square.
QImage stripes()
{
    // Worked numbers for a 100x100 item: stretched, the x scale is 2.5 and stripe edges fall at
    // 25, 50 and 75, so x 12 maps to 4.8 (red). Cropped to fill the height, the scale is 5 with 50
    // px cut each side, so x 12 maps to 12.4 (green). Letterboxed, the picture spans y 25 to 75.
    QImage image(40, 20, QImage::Format_ARGB32);
    const QColor colors[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            image.setPixelColor(x, y, colors[x / 10]);
    return image;
}

QImage blackWhite()
{
    // Stretched to 100 px, the centre lies between the two source pixels, so smooth filtering
    // blends it to mid grey; the row's tolerance of 40 allows for the exact filter used.
    QImage image(2, 1, QImage::Format_ARGB32);
    image.setPixelColor(0, 0, Qt::black);
    image.setPixelColor(1, 0, Qt::white);
    return image;
}

// Every channel, alpha included, must be within tolerance; a tolerance of 0 demands an exact
// match.
bool near(const QColor &a, const QColor &b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

// Its alpha of 100 makes the placeholder translucent; rows that probe for it use tolerance 1 to
// absorb rounding in the read-back channels.
const QColor kPlaceholder(142, 142, 147, 100);
// Fully transparent black is what canvas.fill(Qt::transparent) leaves, so probing for it checks
// that nothing was painted at that point.
const QColor kNothing(0, 0, 0, 0);

} // namespace

void TestPictureItem::paints_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<qreal>("radius");
    QTest::addColumn<QColor>("placeholder");
    QTest::addColumn<Probes>("probes");
    QTest::addColumn<int>("tolerance");

    // 100x100 item: x 12 is stripe 0 when stretched (stripe 1 when cropped), y 5 is inside the
    // picture when stretched (outside when letterboxed).
    const Probes stretched{{{12, 50}, Qt::red},    {{37, 50}, Qt::green}, {{62, 50}, Qt::blue},
                           {{88, 50}, Qt::yellow}, {{37, 5}, Qt::green},  {{62, 95}, Qt::blue}};
    // With radius 0 nothing is clipped, so the corner pixel 0,0 carries the first stripe.
    QTest::newRow("stretched, square corners")
        << stripes() << 0.0 << QColor(Qt::transparent)
        << (Probes(stretched) << qMakePair(QPoint(0, 0), QColor(Qt::red))) << 1;
    // With radius 20, pixels 1,1 and 98,98 lie outside the rounded outline and must stay
    // untouched.
    QTest::newRow("stretched, rounded corners")
        << stripes() << 20.0 << QColor(Qt::transparent)
        << (Probes(stretched) << qMakePair(QPoint(1, 1), kNothing)
                              << qMakePair(QPoint(98, 98), kNothing))
        << 1;
    // A placeholder colour is set, yet the probes expect exactly the stretched picture colours.
    QTest::newRow("a picture hides the placeholder")
        << stripes() << 20.0 << kPlaceholder << stretched << 1;
    // Nearest-pixel scaling would give pure black or white in the middle.
    QTest::newRow("smooth scaling")
        << blackWhite() << 0.0 << QColor(Qt::transparent)
        << Probes{{{50, 50}, QColor(128, 128, 128)}, {{2, 50}, Qt::black}, {{97, 50}, Qt::white}}
        << 40;
    // Tolerance 0: with neither a picture nor a placeholder colour, every probed pixel must remain
    // exactly transparent.
    QTest::newRow("no picture, no placeholder")
        << QImage() << 20.0 << QColor(Qt::transparent)
        << Probes{{{50, 50}, kNothing}, {{0, 0}, kNothing}} << 0;
    // Pixel 50,1 lies on the straight top edge, so it is filled; pixel 1,1 falls inside the corner
    // that radius 20 cuts away.
    QTest::newRow("no picture, placeholder in the rounded rectangle")
        << QImage() << 20.0 << kPlaceholder
        << Probes{{{50, 50}, kPlaceholder}, {{50, 1}, kPlaceholder}, {{1, 1}, kNothing}} << 1;
    // With radius 0 the placeholder reaches the very corner.
    QTest::newRow("no picture, placeholder with square corners")
        << QImage() << 0.0 << kPlaceholder << Probes{{{0, 0}, kPlaceholder}} << 1;
}

void TestPictureItem::paints()
{
    QFETCH(QImage, image);
    QFETCH(qreal, radius);
    QFETCH(QColor, placeholder);
    QFETCH(Probes, probes);
    QFETCH(int, tolerance);

    // The item is never put in a window; only its paint() is exercised.
    PictureItem item;
    item.setSize(QSizeF(100, 100));
    item.setImage(image);
    item.setRadius(radius);
    item.setPlaceholderColor(placeholder);

    // A fresh QImage's pixels are undefined, so the fill makes the kNothing probes meaningful.
    QImage canvas(100, 100, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    {
        // The painter lives in its own scope so painting has ended before any pixel is read.
        QPainter painter(&canvas);
        item.paint(&painter);
    }
    for (const auto &[point, expected] : probes) {
        const QColor got = canvas.pixelColor(point);
        // On failure the message gives the point and both colours in hex ARGB.
        QVERIFY2(near(got, expected, tolerance),
                 qPrintable(QStringLiteral("at %1,%2: %3 instead of %4")
                                .arg(point.x())
                                .arg(point.y())
                                .arg(got.name(QColor::HexArgb), expected.name(QColor::HexArgb))));
    }
}

void TestPictureItem::imageValue_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("decoded");

    // Only a non-null QImage held in the variant counts as decoded.
    QTest::newRow("picture") << QVariant::fromValue(stripes()) << true;
    // A null QImage counts as no picture, even though its type is right.
    QTest::newRow("null picture") << QVariant::fromValue(QImage()) << false;
    // An invalid QVariant is what an undefined QML var arrives as.
    QTest::newRow("undefined") << QVariant() << false;
    // A string, even one that reads like a file name, is not turned into a picture.
    QTest::newRow("not a picture") << QVariant(QStringLiteral("image.png")) << false;
}

// As the screen binds it: a picture held in a QML var (a model role, a C++ property), which
// shows only when it is a picture.
void TestPictureItem::imageValue()
{
    QFETCH(QVariant, value);
    QFETCH(bool, decoded);

    QQmlEngine engine;
    // qrc:/qt/qml is where Qt's QML module tooling places module files, so the import in the
    // snippet is found there.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The snippet binds image to a var property, which is the path a model role or a C++ property
    // takes.
    component.setData("import Sketchmind.Ui\n"
                      "PictureItem { property var held; image: held }",
                      QUrl(QStringLiteral("qrc:/picture.qml")));
    // The created object has no parent, so the unique_ptr owns and deletes it.
    std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    auto *item = qobject_cast<PictureItem *>(object.get());
    QVERIFY(item);

    // Starting each row from a decoded picture proves that the rows expecting false clear it,
    // rather than merely never setting it.
    QVERIFY(item->setProperty("held", QVariant::fromValue(blackWhite())));
    QVERIFY(item->isDecoded());
    // setProperty returns true only because held is declared in the snippet.
    QVERIFY(item->setProperty("held", value));
    QCOMPARE(item->isDecoded(), decoded);
    // The decoded meta-property is checked too, since that is what QML bindings read.
    QCOMPARE(item->property("decoded").toBool(), decoded);
    if (decoded)
        QCOMPARE(item->image(), value.value<QImage>());
}

QTEST_MAIN(TestPictureItem)
#include "tst_pictureitem.moc"

#include "hostilepictures.h"
#include "picturedecoder.h"

#include <QTest>

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

using hostile::encoded;

namespace {

QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// A 4:4:4 CMYK JPEG of one colour, with the Adobe marker libjpeg writes for CMYK: the inks
// stored inverted, as Adobe's software does.
QByteArray cmykJpeg(int side, const std::array<uchar, 4> &stored)
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(side);
    cinfo.image_height = JDIMENSION(side);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uchar> row(size_t(side) * 4);
    for (int x = 0; x < side; ++x)
        std::copy(stored.begin(), stored.end(), row.begin() + 4 * x);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    const QByteArray bytes(reinterpret_cast<const char *>(out), qsizetype(size));
    std::free(out);
    return bytes;
}

// Mean absolute difference of the colour channels, 0..255.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * x.width() * x.height());
}

} // namespace

// Runs without a GUI application, like the service and sketchmind-render: reaching the SVG
// plugin with text in it would abort this process.
class TestPictureDecoder : public QObject
{
    Q_OBJECT

private slots:
    void decodes_data();
    void decodes();
    void budget_data();
    void budget();
    void scanLimit_data();
    void scanLimit();
    void pixelsMatchTheEncoder_data();
    void pixelsMatchTheEncoder();
    void targetSide_data();
    void targetSide();
    void stopFlag_data();
    void stopFlag();
};

void TestPictureDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size"); // invalid: refused
    QTest::addColumn<QString>("reason");

    const QByteArray png = encoded(filled(20, 10), "png");
    const QByteArray jpeg = encoded(filled(16, 24), "jpeg");
    QTest::newRow("png") << png << QSize(20, 10) << QString();
    QTest::newRow("jpeg") << jpeg << QSize(16, 24) << QString();
    QTest::newRow("progressive jpeg")
        << encoded(filled(33, 17), "jpeg", true) << QSize(33, 17) << QString();
    QTest::newRow("largest side") << encoded(filled(kMaxPictureSide, 1), "png")
                                  << QSize(kMaxPictureSide, 1) << QString();

    const QString notPicture = QStringLiteral("not a JPEG or PNG picture");
    QTest::newRow("empty") << QByteArray() << QSize() << notPicture;
    QTest::newRow("svg with text")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                      "<text x=\"4\" y=\"30\">Moon</text></svg>")
        << QSize() << notPicture;
    QTest::newRow("svg with a local image")
        << QByteArray(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"20\" height=\"10\">"
               "<image xlink:href=\"/usr/share/pixmaps/local.png\" width=\"20\" height=\"10\"/>"
               "</svg>")
        << QSize() << notPicture;
    QTest::newRow("tiff") << QByteArray("II*\0\x08\0\0\0\0\0\0\0", 12) << QSize() << notPicture;
    QTest::newRow("gif") << QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14) << QSize() << notPicture;
    QTest::newRow("bmp") << encoded(filled(4, 4), "bmp") << QSize() << notPicture;
    QTest::newRow("jpeg magic only")
        << QByteArray("\xFF\xD8\xFF") << QSize() << QStringLiteral("the picture is truncated");
    QByteArray twelveBit = jpeg;
    twelveBit[hostile::jpegMarker(jpeg, 0xC0) + 4] = 12;
    QTest::newRow("jpeg of 12-bit samples")
        << twelveBit << QSize()
        << QStringLiteral("the picture cannot be decoded: Unsupported JPEG data precision 12");
    QTest::newRow("png magic, then svg")
        << QByteArray("\x89PNG\r\n\x1A\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>") << QSize()
        << QStringLiteral("the picture has no PNG header");
    QTest::newRow("png with damaged pixel data")
        << QByteArray(png).replace(png.indexOf("IDAT") + 6, 4, "\xAA\xAA\xAA\xAA") << QSize()
        << QStringLiteral("the picture cannot be decoded");
    QTest::newRow("wider than the cap")
        << encoded(filled(kMaxPictureSide + 1, 1), "png") << QSize()
        << QStringLiteral("the picture is larger than 8192 pixels a side");
}

void TestPictureDecoder::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(QString, reason);

    QString error;
    const std::optional<QImage> image = decodePicture(bytes, &error);
    if (size.isValid()) {
        QVERIFY2(image, qPrintable(error));
        QCOMPARE(image->size(), size);
        return;
    }
    QVERIFY(!image);
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

// Each of these costs a trusting decoder seconds or gigabytes; here each is refused from its
// header or its scan count, with one line.
void TestPictureDecoder::budget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QString scans = QStringLiteral("the picture has more than 100 scans");
    QTest::newRow("scan bomb 256², 500 scans") << hostile::scanBomb(256, 500) << scans;
    QTest::newRow("scan bomb 1024², 3000 scans") << hostile::scanBomb(1024, 3000) << scans;
    QTest::newRow("scan bomb 4096², 20000 scans") << hostile::scanBomb(4096, 20000) << scans;

    QTest::newRow("jpeg declaring 65500²")
        << hostile::jpegDeclaring(65500, 65500)
        << QStringLiteral("the picture is larger than 8192 pixels a side");
    QTest::newRow("jpeg declaring one row past 4096²")
        << hostile::jpegDeclaring(4096, 4097)
        << QStringLiteral("the picture's 4096 × 4097 pixels need more than 64 MiB");
    QTest::newRow("png declaring 2^31 - 1 a side")
        << hostile::pngDeclaring(0x7FFFFFFF, 0x7FFFFFFF)
        << QStringLiteral("the picture is larger than 8192 pixels a side");
    QTest::newRow("png declaring 8000²")
        << hostile::pngDeclaring(8000, 8000)
        << QStringLiteral("the picture's 8000 × 8000 pixels need more than 64 MiB");

    const QString truncated = QStringLiteral("the picture is truncated");
    const QByteArray progressive = encoded(hostile::bands(300, 200), "jpeg", true);
    const QByteArray baseline = encoded(hostile::bands(300, 200), "jpeg");
    const QByteArray png = encoded(hostile::bands(300, 200), "png");
    QTest::newRow("progressive jpeg cut in half")
        << progressive.left(progressive.size() / 2) << truncated;
    QTest::newRow("baseline jpeg cut in half") << baseline.left(baseline.size() / 2) << truncated;
    QTest::newRow("jpeg without its end marker") << baseline.chopped(2) << truncated;
    QTest::newRow("png cut in half") << png.left(png.size() / 2) << truncated;
    QTest::newRow("png without IEND") << png.chopped(12) << truncated;
}

void TestPictureDecoder::budget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    QString error;
    QVERIFY(!decodePicture(bytes, &error));
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

// The fixture is a valid picture, and the scan count alone decides: up to the limit it
// decodes, one scan more and it is refused.
void TestPictureDecoder::scanLimit_data()
{
    QTest::addColumn<int>("extraScans");
    QTest::addColumn<int>("maxScans");
    QTest::addColumn<bool>("decodes");

    // Qt's grayscale progression has 6 scans of its own.
    QTest::newRow("at the limit") << 94 << 100 << true;
    QTest::newRow("one past the limit") << 95 << 100 << false;
    QTest::newRow("3000 scans within a larger budget") << 2994 << 3000 << true;
}

void TestPictureDecoder::scanLimit()
{
    QFETCH(int, extraScans);
    QFETCH(int, maxScans);
    QFETCH(bool, decodes);

    const QByteArray bomb = hostile::scanBomb(64, extraScans);
    PictureBudget budget;
    budget.maxScans = maxScans;
    QString error;
    const std::optional<QImage> image = decodePicture(bomb, &error, budget);
    QCOMPARE(bool(image), decodes);
    if (decodes) {
        QCOMPARE(image->size(), QSize(64, 64));
        const QImage plain = *decodePicture(hostile::scanBomb(64, 0));
        QCOMPARE(meanDifference(*image, plain), 0.0); // the extra scans changed nothing
    } else {
        QCOMPARE(error, QStringLiteral("the picture has more than %1 scans").arg(maxScans));
    }
}

// Decoded into the image's own buffer: the stride, the byte order and the colour conversion
// must all be right, for every colour space a JPEG comes in.
void TestPictureDecoder::pixelsMatchTheEncoder_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QImage>("expected");
    QTest::addColumn<double>("tolerance"); // mean difference, 0..255

    const QImage odd = hostile::bands(301, 77); // rows not a multiple of 4 bytes in RGB888
    // 4:2:0 at quality 75 on sharp edges; a wrong stride or byte order is off by 50 or more.
    QTest::newRow("colour jpeg") << encoded(odd, "jpeg") << odd << 6.0;
    QTest::newRow("progressive colour jpeg") << encoded(odd, "jpeg", true) << odd << 6.0;
    const QImage gray = hostile::bands(301, 77, QImage::Format_Grayscale8);
    QTest::newRow("grayscale jpeg") << encoded(gray, "jpeg") << gray << 3.0;
    QImage magenta(24, 24, QImage::Format_RGB32);
    magenta.fill(qRgb(255, 0, 255));
    QTest::newRow("cmyk jpeg") << cmykJpeg(24, {255, 0, 255, 255}) << magenta << 1.0;
    QTest::newRow("png") << encoded(odd, "png") << odd << 0.0;
}

void TestPictureDecoder::pixelsMatchTheEncoder()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QImage, expected);
    QFETCH(double, tolerance);

    QString error;
    const std::optional<QImage> image = decodePicture(bytes, &error);
    QVERIFY2(image, qPrintable(error));
    QCOMPARE(image->size(), expected.size());
    const double difference = meanDifference(*image, expected);
    QVERIFY2(difference <= tolerance, qPrintable(QString::number(difference)));
}

void TestPictureDecoder::targetSide_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("targetSide");
    QTest::addColumn<QSize>("size");

    const QByteArray square = encoded(hostile::bands(768, 768), "jpeg");
    QTest::newRow("no target") << square << 0 << QSize(768, 768);
    QTest::newRow("larger target: never enlarged") << square << 1000 << QSize(768, 768);
    QTest::newRow("the same side") << square << 768 << QSize(768, 768);
    QTest::newRow("512: 4/8 would be smaller") << square << 512 << QSize(768, 768);
    QTest::newRow("384: exactly 4/8") << square << 384 << QSize(384, 384);
    QTest::newRow("100: 2/8") << square << 100 << QSize(192, 192);
    QTest::newRow("20: 1/8") << square << 20 << QSize(96, 96);
    QTest::newRow("wide: both sides cover the square")
        << encoded(hostile::bands(800, 400), "jpeg") << 150 << QSize(400, 200);
    QTest::newRow("wide: the short side decides")
        << encoded(hostile::bands(800, 400), "jpeg") << 300 << QSize(800, 400);
    QTest::newRow("progressive") << encoded(hostile::bands(768, 768), "jpeg", true) << 200
                                 << QSize(384, 384);
    QTest::newRow("png is decoded whole")
        << encoded(hostile::bands(400, 400), "png") << 100 << QSize(400, 400);
}

void TestPictureDecoder::targetSide()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, targetSide);
    QFETCH(QSize, size);

    QString error;
    const std::optional<QImage> image = decodePicture(bytes, &error, PictureBudget{}, targetSide);
    QVERIFY2(image, qPrintable(error));
    QCOMPARE(image->size(), size);
    // The same picture, only smaller.
    const QImage whole =
        decodePicture(bytes)->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const double difference = meanDifference(*image, whole);
    QVERIFY2(difference < 8, qPrintable(QString::number(difference)));
}

// A closing window stops the decodes it started, at the first row of blocks: scans that would
// take half a minute within a budget that allows them all cost nothing.
void TestPictureDecoder::stopFlag_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("png") << encoded(filled(8, 8), "png");
    QTest::newRow("baseline jpeg") << encoded(filled(8, 8), "jpeg");
    QTest::newRow("2048², 60000 scans") << hostile::scanBomb(2048, 60000);
}

void TestPictureDecoder::stopFlag()
{
    QFETCH(QByteArray, bytes);
    const std::atomic<bool> stop{true};
    PictureBudget budget;
    budget.maxScans = 100000;
    budget.stop = &stop;
    QString error;
    QVERIFY(!decodePicture(bytes, &error, budget));
    QCOMPARE(error, QStringLiteral("the decoding was stopped"));
}

QTEST_GUILESS_MAIN(TestPictureDecoder)
#include "tst_picturedecoder.moc"

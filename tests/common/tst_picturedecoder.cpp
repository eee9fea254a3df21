#include "picturedecoder.h"

#include <QBuffer>
#include <QTest>

namespace {

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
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
};

void TestPictureDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size"); // invalid: refused
    QTest::addColumn<QString>("reason");

    const QByteArray png = encoded(filled(20, 10), "PNG");
    const QByteArray jpeg = encoded(filled(16, 24), "JPG");
    QTest::newRow("png") << png << QSize(20, 10) << QString();
    QTest::newRow("jpeg") << jpeg << QSize(16, 24) << QString();
    QTest::newRow("largest side") << encoded(filled(kMaxPictureSide, 1), "PNG")
                                  << QSize(kMaxPictureSide, 1) << QString();

    const QString notPicture = QStringLiteral("not a JPEG or PNG picture");
    QTest::newRow("empty") << QByteArray() << QSize() << notPicture;
    QTest::newRow("svg with text")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
                      "<text x=\"4\" y=\"30\">Moon</text></svg>")
        << QSize() << notPicture;
    QTest::newRow("svg with a local image")
        << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" "
            "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"20\" height=\"10\">"
            "<image xlink:href=\"/usr/share/pixmaps/local.png\" width=\"20\" height=\"10\"/>"
            "</svg>")
        << QSize() << notPicture;
    QTest::newRow("tiff") << QByteArray("II*\0\x08\0\0\0\0\0\0\0", 12) << QSize() << notPicture;
    QTest::newRow("gif") << QByteArray("GIF89a\x01\0\x01\0\0\0\0;", 14) << QSize() << notPicture;
    QTest::newRow("bmp") << encoded(filled(4, 4), "BMP") << QSize() << notPicture;
    QTest::newRow("jpeg magic only") << QByteArray("\xFF\xD8\xFF") << QSize()
                                     << QStringLiteral("the picture has no valid size");
    QTest::newRow("png magic, then svg")
        << QByteArray("\x89PNG\r\n\x1A\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>")
        << QSize() << QStringLiteral("the picture has no valid size");
    QTest::newRow("png cut in its pixel data")
        << png.left(png.size() - 16) << QSize() << QStringLiteral("the picture cannot be decoded");
    QTest::newRow("wider than the cap")
        << encoded(filled(kMaxPictureSide + 1, 1), "PNG") << QSize()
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

QTEST_GUILESS_MAIN(TestPictureDecoder)
#include "tst_picturedecoder.moc"

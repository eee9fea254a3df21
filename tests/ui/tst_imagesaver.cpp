/*
 * Checks ImageSaver and its Photos front end against a private home folder. The saver takes JPEG
 * or PNG bytes, writes them asynchronously into the library folder under a unique name, refuses
 * anything else, and reports each outcome in two ways. The first is saveFinished, whose arguments
 * the tests read as ok, path and error. The second is the console through a Printer, which
 * recorder() routes into m_lines. initTestCase() must run first, because libraryPath() only points
 * under the temporary home once HOME and test mode are set; init() then empties the library so
 * every test's file counts start at zero.
 */
#include "imagesaver.h"
#include "picturedecoder.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

// Two coloured rectangles on white give encoders edges to keep and give a decoded copy a known
// pixel to check: the blue square spans x 36..55 and y 20..39, which holds the pixel (46, 30)
// checked after a save as.
QImage testPicture(QSize size = {64, 48})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(QRect(8, 8, 24, 16), QColor(223, 255, 50));
    painter.fillRect(QRect(36, 20, 20, 20), Qt::darkBlue);
    return image;
}

// Encodes through Qt's image writers into memory; qFatal stops the whole run rather than letting a
// test compare against empty bytes when a format's writer is unavailable.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        qFatal("cannot encode %s", format);
    return bytes;
}

// Bitwise CRC-32 as PNG chunks carry it: start from all ones, fold in each byte low bit first, and
// return the complement.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims width x height pixels, with no image data behind it.
QByteArray pngHeaderOnly(quint32 width, quint32 height)
{
    // A chunk's CRC covers its type name and its data, so the type starts the buffer that crc32
    // later runs over.
    QByteArray ihdr("IHDR");
    char dims[8];
    // PNG stores numbers big-endian; the width fills dims[0..3] and the height dims[4..7].
    qToBigEndian(width, dims);
    qToBigEndian(height, dims + 4);
    ihdr.append(dims, 8);
    ihdr.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    // 13 is the IHDR data length, the 8 size bytes plus the 5 bytes appended above; the length
    // field does not count the type name.
    qToBigEndian(quint32(13), length);
    png.append(length, 4);
    png.append(ihdr);
    char crc[4];
    qToBigEndian(crc32(ihdr), crc);
    png.append(crc, 4);
    // An empty IDAT chunk, so that the header reads completely.
    png.append(QByteArray("\0\0\0\0IDAT", 8));
    // An empty chunk's CRC covers only its type name.
    qToBigEndian(crc32("IDAT"), crc);
    png.append(crc, 4);
    return png;
}

// Hidden files are listed too, so a stray dot file left beside a save would show up in the counts;
// a missing folder gives an empty list.
QStringList libraryFiles()
{
    return QDir(ImageSaver::libraryPath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Gives empty bytes when the file cannot be opened, so a missing file fails a comparison instead
// of aborting the test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestImageSaver : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void storesJpegAndPngAsTheyAre_data();
    void storesJpegAndPngAsTheyAre();
    void savesNeverOverwrite();
    void existingFilesAreNeverOverwritten();
    void notAPictureSavesAndPrintsNothing_data();
    void notAPictureSavesAndPrintsNothing();
    void emptyBytesDoNothing();
    void failedSaveSaysWhy_data();
    void failedSaveSaysWhy();
    void photosMakesOneSaverPerSave();
    void noticeText_data();
    void noticeText();
    void photosNoticeAfterEachSave();
    void saverDestroyedDuringSave();
    void saveAsChoosesFormatBySuffix_data();
    void saveAsChoosesFormatBySuffix();
    void saveAsShowsHowItWent_data();
    void saveAsShowsHowItWent();
    void repeatedQuickSaveWritesOnce_data();
    void repeatedQuickSaveWritesOnce();

private:
    // The returned function captures this, so every saver built with it writes into the fixture's
    // m_lines.
    ImageSaver::Printer recorder()
    {
        return [this](const QString &l) {
            m_lines.append(l);
        };
    }

    // Stands in for HOME for the whole run and is deleted with the fixture.
    QTemporaryDir m_home;
    // Cleared in init(), so each test sees only the lines its own savers printed.
    QStringList m_lines;
};

void TestImageSaver::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Test mode puts Pictures under ~/.qttest; a private HOME keeps runs apart.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    QStandardPaths::setTestModeEnabled(true);
    // These two checks keep init() from ever recursively deleting a library outside the temporary
    // home.
    QVERIFY(ImageSaver::libraryPath().startsWith(m_home.path()));
    QVERIFY(ImageSaver::libraryPath().endsWith(QStringLiteral("/Sketchmind")));
}

void TestImageSaver::init()
{
    m_lines.clear();
    QDir library(ImageSaver::libraryPath());
    // removeRecursively also succeeds when the folder does not exist, so the first test passes
    // this check.
    QVERIFY(library.removeRecursively());
    // A test may leave a plain file where the library folder goes, which removeRecursively does
    // not delete.
    QFile::remove(ImageSaver::libraryPath());
}

void TestImageSaver::storesJpegAndPngAsTheyAre_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("jpeg") << encode(testPicture(), "JPG") << "jpg";
    QTest::newRow("png") << encode(testPicture(), "PNG") << "png";
    // A non-square picture catches size handling that would swap or mix width and height.
    QTest::newRow("non-square jpeg") << encode(testPicture({300, 120}), "JPG") << "jpg";
}

void TestImageSaver::storesJpegAndPngAsTheyAre()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, suffix);

    ImageSaver saver;
    saver.setPrinter(recorder());
    QSignalSpy finished(&saver, &ImageSaver::saveFinished);
    saver.save(bytes);
    // Checked right after save returns, so the save must not complete synchronously inside the
    // call.
    QVERIFY(saver.isBusy());
    QVERIFY(finished.wait(10000));

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), true);
    const QString path = finished.at(0).at(1).toString();
    QCOMPARE(QFileInfo(path).absolutePath(), ImageSaver::libraryPath());
    QCOMPARE(QFileInfo(path).suffix(), suffix);
    // Byte-for-byte equality: the stored file is the received bytes, not a re-encoding of them.
    QCOMPARE(readAll(path), bytes);
    QVERIFY(!QImage(path).isNull());
    QCOMPARE(m_lines, QStringList{QStringLiteral("Save finished!")});
    QVERIFY(!saver.isBusy());
}

void TestImageSaver::savesNeverOverwrite()
{
    // Three saves within the same second: three files, each whole.
    const QList<QByteArray> pictures = {encode(testPicture({10, 10}), "PNG"),
                                        encode(testPicture({20, 20}), "PNG"),
                                        encode(testPicture({30, 30}), "PNG")};
    ImageSaver saver;
    saver.setPrinter(recorder());
    QSignalSpy finished(&saver, &ImageSaver::saveFinished);
    for (const QByteArray &bytes : pictures)
        saver.save(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, 10000);

    QCOMPARE(libraryFiles().size(), 3);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(finished.at(i).at(0).toBool());
        // In the order they were asked for.
        QCOMPARE(readAll(finished.at(i).at(1).toString()), pictures.at(i));
    }
    // One "Save finished!" line per save.
    QCOMPARE(m_lines.size(), 3);
}

void TestImageSaver::existingFilesAreNeverOverwritten()
{
    // Occupy every name the next save could pick in this second and the next.
    const QString folder = ImageSaver::libraryPath();
    QVERIFY(QDir().mkpath(folder));
    // Ten names are occupied, the bare stem and -2 through -5 for this second and the next, so a
    // save that straddles a second boundary still meets taken names.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList taken;
    for (const QDateTime &t : {now, now.addSecs(1)}) {
        const QString stem =
            folder + QStringLiteral("/Sketchmind-") + t.toString(QStringLiteral("yyyyMMdd-HHmmss"));
        taken << stem + QStringLiteral(".png");
        for (int n = 2; n <= 5; ++n)
            taken << stem + QStringLiteral("-%1.png").arg(n);
    }
    for (const QString &path : taken) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier picture");
    }

    const QByteArray bytes = encode(testPicture(), "PNG");
    // write is the synchronous call, given the folder explicitly, so the result is read directly
    // rather than waited for.
    const ImageSaver::Result result = ImageSaver::write(bytes, folder);
    QCOMPARE(result.outcome, ImageSaver::Outcome::Saved);
    QVERIFY(!taken.contains(result.path));
    QCOMPARE(readAll(result.path), bytes);
    for (const QString &path : taken)
        QCOMPARE(readAll(path), QByteArray("earlier picture"));
}

void TestImageSaver::notAPictureSavesAndPrintsNothing_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray jpeg = encode(testPicture(), "JPG");
    QTest::newRow("text") << QByteArray("not a picture at all");
    // The first 20 bytes of a real JPEG start correctly but have nothing decodable behind them.
    QTest::newRow("jpeg header only") << jpeg.left(20);
    QTest::newRow("png signature only") << QByteArray("\x89PNG\r\n\x1a\n", 8);
    QTest::newRow("zeros") << QByteArray(4096, '\0');
    // A plausible header whose pixels would need 40 GB: refused before decoding.
    QTest::newRow("huge dimensions") << pngHeaderOnly(100'000, 100'000);
    // One side only is one past the cap while the pixel count, 16 times the side, stays small, so
    // the refusal expected here is per side, not by area.
    QTest::newRow("just over the side cap") << pngHeaderOnly(kMaxPictureSide + 1, 16);
    // A complete, small header with an empty IDAT: a readable header alone must not pass as a
    // picture.
    QTest::newRow("no image data") << pngHeaderOnly(64, 64);
    // Readable pictures, but not what the service sends: never decoded.
    QTest::newRow("bmp") << encode(testPicture(), "BMP");
    QTest::newRow("ppm") << encode(testPicture(), "PPM");
    QTest::newRow("svg") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='10' "
                                       "height='10'><text>hi</text></svg>");
    // Leading JPEG start bytes followed by a whole PNG, so a check of the first bytes alone would
    // accept it.
    QTest::newRow("png body behind a jpeg mark")
        << QByteArray("\xFF\xD8\xFF", 3) + encode(testPicture(), "PNG");
}

void TestImageSaver::notAPictureSavesAndPrintsNothing()
{
    QFETCH(QByteArray, bytes);

    ImageSaver saver;
    saver.setPrinter(recorder());
    QSignalSpy finished(&saver, &ImageSaver::saveFinished);
    saver.save(bytes);
    // Waits on isBusy rather than on the signal, then checks that exactly one signal came.
    QTRY_VERIFY_WITH_TIMEOUT(!saver.isBusy(), 10000);

    // The screen hears why; the console hears nothing.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).toBool(), false);
    QVERIFY(!finished.at(0).at(2).toString().isEmpty());
    // A refusal prints nothing, while failedSaveSaysWhy expects a failed write to print its error
    // line.
    QCOMPARE(m_lines, QStringList());
    QCOMPARE(libraryFiles(), QStringList());
}

void TestImageSaver::emptyBytesDoNothing()
{
    ImageSaver saver;
    saver.setPrinter(recorder());
    QSignalSpy busy(&saver, &ImageSaver::busyChanged);
    // With empty input the saver must never report busy, so busyChanged stays silent and nothing
    // is printed.
    saver.save(QByteArray());
    QVERIFY(!saver.isBusy());
    QCOMPARE(busy.size(), 0);
    QCOMPARE(m_lines, QStringList());
}

void TestImageSaver::failedSaveSaysWhy_data()
{
    QTest::addColumn<QString>("blocked");
    // blocked picks which path is occupied, and reason is a fragment the error text must contain.
    QTest::addColumn<QString>("reason");

    // A file where a folder should be: the library folder cannot be made.
    QTest::newRow("library folder is a file") << "library"
                                              << "cannot create";
    QTest::newRow("pictures folder is a file") << "pictures"
                                               << "cannot create";
    QTest::newRow("read-only library folder") << "read-only"
                                              << "Permission denied";
}

void TestImageSaver::failedSaveSaysWhy()
{
    QFETCH(QString, blocked);
    QFETCH(QString, reason);

    const QString library = ImageSaver::libraryPath();
    // The pictures folder is the library's parent.
    const QString pictures = QFileInfo(library).absolutePath();
    QVERIFY(QDir(pictures).removeRecursively());
    // Both the folder and a file of that name are removed, so each row starts with nothing at
    // either path.
    QFile::remove(pictures);
    const auto makeFile = [](const QString &path) {
        QFile blocker(path);
        return blocker.open(QIODevice::WriteOnly);
    };
    if (blocked == u"library") {
        QVERIFY(QDir().mkpath(pictures));
        QVERIFY(makeFile(library));
    } else if (blocked == u"pictures") {
        QVERIFY(makeFile(pictures));
    } else {
        QVERIFY(QDir().mkpath(library));
        // The owner may read and enter the folder but not write to it.
        QVERIFY(QFile::setPermissions(library, QFile::ReadOwner | QFile::ExeOwner));
        // A probe write tells whether the permission binds this user; if it does not, write access
        // is restored so later cleanup can delete the folder, and the row is skipped.
        if (makeFile(library + QStringLiteral("/probe"))) {
            QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("permissions do not bind this user (root)");
        }
    }

    ImageSaver saver;
    saver.setPrinter(recorder());
    QSignalSpy finished(&saver, &ImageSaver::saveFinished);
    saver.save(encode(testPicture(), "PNG"));
    QVERIFY(finished.wait(10000));

    QCOMPARE(finished.at(0).at(0).toBool(), false);
    // A failed save reports an empty path.
    QCOMPARE(finished.at(0).at(1).toString(), QString());
    const QString error = finished.at(0).at(2).toString();
    QVERIFY2(error.contains(reason), qPrintable(error));
    // No "Save finished!" for a save that did not happen.
    QCOMPARE(m_lines, QStringList{QStringLiteral("Error saving image: ") + error});

    // Write access is given back before removal, since entries of an unwritable folder cannot be
    // deleted.
    QFile::setPermissions(library, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // QFile::remove clears the file left by the pictures row, removeRecursively the folders.
    QFile::remove(pictures);
    QVERIFY(QDir(pictures).removeRecursively());

    // No Pictures folder at all: a failure, not a save to "/Sketchmind".
    QCOMPARE(ImageSaver::write(encode(testPicture(), "PNG"), QString()).outcome,
             ImageSaver::Outcome::Failed);
}

void TestImageSaver::photosMakesOneSaverPerSave()
{
    // With no parent, any savers Photos makes are its own children, which findChildren counts
    // below.
    Photos photos(nullptr);
    photos.setPrinter(recorder());
    QSignalSpy finished(&photos, &Photos::saveFinished);
    QSignalSpy busy(&photos, &Photos::busyChanged);

    photos.save(encode(testPicture(), "JPG"));
    // The middle save is not a picture, so three signals are expected but only two printed lines
    // and two files.
    photos.save(QByteArray("not a picture"));
    photos.save(encode(testPicture(), "PNG"));
    QVERIFY(photos.isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!photos.isBusy(), 10000);

    QCOMPARE(finished.size(), 3);
    QCOMPARE(m_lines, QStringList(2, QStringLiteral("Save finished!")));
    QCOMPARE(libraryFiles().size(), 2);
    // Two busyChanged signals for three saves: the overlapping saves keep Photos busy from the
    // first start to the last end.
    QCOMPARE(busy.size(), 2);
    // Each saver goes once its save has ended.
    QTRY_COMPARE(photos.findChildren<ImageSaver *>().size(), 0);
}

void TestImageSaver::noticeText_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folder");

    // A path under home is shortened to ~ in the text while folder keeps the full path; elsewhere
    // both hold the full path; a failure has no folder.
    const QString home = QDir::homePath();
    QTest::newRow("saved under home")
        << true << home + "/Pictures/Sketchmind/Sketchmind-20260101-120000.jpg" << QString()
        << "Saved Sketchmind-20260101-120000.jpg in ~/Pictures/Sketchmind"
        << home + "/Pictures/Sketchmind";
    QTest::newRow("saved elsewhere")
        << true << "/srv/pictures/Sketchmind/Sketchmind-20260101-120000-2.png" << QString()
        << "Saved Sketchmind-20260101-120000-2.png in /srv/pictures/Sketchmind"
        << "/srv/pictures/Sketchmind";
    QTest::newRow("failed") << false << QString() << "cannot create /x/Sketchmind"
                            << "Not saved: cannot create /x/Sketchmind" << QString();
}

void TestImageSaver::noticeText()
{
    QFETCH(bool, ok);
    QFETCH(QString, path);
    QFETCH(QString, error);
    QFETCH(QString, text);
    QFETCH(QString, folder);

    // SaveNotice::of is checked on its own, with no saver or file involved.
    const SaveNotice notice = SaveNotice::of(ok, path, error);
    QCOMPARE(notice.text, text);
    QCOMPARE(notice.folder, folder);
    QCOMPARE(notice.failed, !ok);
}

void TestImageSaver::photosNoticeAfterEachSave()
{
    Photos photos(nullptr);
    photos.setPrinter(recorder());
    QVERIFY(!photos.isNoticeVisible());

    photos.save(encode(testPicture(), "JPG"));
    QTRY_VERIFY_WITH_TIMEOUT(photos.isNoticeVisible(), 10000);
    QVERIFY(!photos.noticeFailed());
    // value(0, "?") gives a name that cannot match when the library is empty, so the check fails
    // instead of indexing an empty list.
    QVERIFY2(photos.noticeText().contains(libraryFiles().value(0, QStringLiteral("?"))),
             qPrintable(photos.noticeText()));

    photos.save(QByteArray("not a picture"));
    QTRY_VERIFY_WITH_TIMEOUT(photos.noticeFailed(), 10000);
    QVERIFY(photos.isNoticeVisible());
    QCOMPARE(photos.noticeText(), QStringLiteral("Not saved: not a JPEG or PNG picture"));
    // Consistent with the empty folder a failed notice carries in noticeText.
    QVERIFY(!photos.canOpenFolder());

    photos.dismissNotice();
    // dismissNotice hides the notice at once, with no waiting.
    QVERIFY(!photos.isNoticeVisible());
}

void TestImageSaver::saverDestroyedDuringSave()
{
    // A large picture, so the saver is destroyed while its save is under way.
    const QByteArray bytes = encode(testPicture({1024, 1024}), "PNG");
    {
        ImageSaver saver;
        saver.setPrinter(recorder());
        // The saver is destroyed at the closing brace, right after save returns.
        saver.save(bytes);
    }
    // The write still completes, whole; nobody is left to tell.
    QTRY_COMPARE_WITH_TIMEOUT(libraryFiles().size(), 1, 10000);
    const QString path = ImageSaver::libraryPath() + QLatin1Char('/') + libraryFiles().first();
    // Polled, since the file may exist before it holds all the bytes.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(path), bytes, 10000);
    // Saves are done one after the other and report in that order: once a later save has
    // reported, the first would have reported before it.
    ImageSaver later;
    later.setPrinter(recorder());
    later.save(encode(testPicture({8, 8}), "PNG"));
    QTRY_VERIFY(!m_lines.isEmpty());
    // Only the later saver's line: the destroyed one printed nothing, before or after.
    QCOMPARE(m_lines, QStringList{QStringLiteral("Save finished!")});
}

void TestImageSaver::saveAsChoosesFormatBySuffix_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written"); // empty: refused
    QTest::addColumn<QString>("format");  // of the file written
    QTest::addColumn<bool>("ownBytes");   // the picture's bytes, unchanged

    const QByteArray png = encode(testPicture(), "PNG");
    const QByteArray jpeg = encode(testPicture(), "JPG");
    QTest::newRow("png as .png") << png << "a.png"
                                 << "a.png"
                                 << "png" << true;
    QTest::newRow("png as .PNG") << png << "a.PNG"
                                 << "a.PNG"
                                 << "png" << true;
    QTest::newRow("png as .jpg, encoded again") << png << "a.jpg"
                                                << "a.jpg"
                                                << "jpeg" << false;
    QTest::newRow("jpeg as .jpeg") << jpeg << "a.jpeg"
                                   << "a.jpeg"
                                   << "jpeg" << true;
    QTest::newRow("jpeg as .png, encoded again") << jpeg << "a.png"
                                                 << "a.png"
                                                 << "png" << false;
    // With no suffix, the picture's own format supplies one, ".jpg" for JPEG, and the bytes stay
    // as they are.
    QTest::newRow("no suffix takes the picture's own") << jpeg << "a"
                                                       << "a.jpg"
                                                       << "jpeg" << true;
    // Refused suffixes write nothing; the error is expected to name both an accepted suffix and
    // the refused one.
    QTest::newRow("other suffix refused") << png << "a.webp" << QString() << QString() << false;
    // d.png is a folder made below, so the suffix must come from the file name alone and ".png" is
    // appended to "a".
    QTest::newRow("a suffix only in the folder's name is none") << png << "d.png/a"
                                                                << "d.png/a.png"
                                                                << "png" << true;
}

// The file's format follows the name; the picture's own bytes when they already are that
// format, so nothing is lost to a second encoding.
void TestImageSaver::saveAsChoosesFormatBySuffix()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, written);
    QFETCH(QString, format);
    QFETCH(bool, ownBytes);

    QTemporaryDir dir;
    // Creates the d.png folder that the last row writes into.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("d.png")));
    const ImageSaver::Result result = ImageSaver::writeAs(bytes, dir.filePath(name));
    if (written.isEmpty()) {
        QCOMPARE(result.outcome, ImageSaver::Outcome::Failed);
        QVERIFY2(result.error.contains(QStringLiteral(".png")) &&
                     result.error.contains(QStringLiteral(".webp")),
                 qPrintable(result.error));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList());
        return;
    }
    QCOMPARE(result.outcome, ImageSaver::Outcome::Saved);
    QCOMPARE(result.path, dir.filePath(written));
    const QByteArray file = readAll(result.path);
    // Unchanged bytes where the formats already match, different bytes where the picture was
    // encoded again.
    QCOMPARE(file == bytes, ownBytes);
    // pictureFormat reads the written content, so the format is checked by bytes, not by name; the
    // ".PNG" row shows the suffix's case does not matter.
    QCOMPARE(pictureFormat(file), format == u"png" ? PictureFormat::Png : PictureFormat::Jpeg);
    const std::optional<QImage> image = decodePicture(file);
    QVERIFY(image);
    QCOMPARE(image->size(), testPicture().size());
    // The dark blue square is still where it was, whatever the encoding.
    QVERIFY(qBlue(image->pixel(46, 30)) > 100 && qRed(image->pixel(46, 30)) < 40);
}

void TestImageSaver::saveAsShowsHowItWent_data()
{
    QTest::addColumn<QString>("target"); // under a fresh folder
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("shown");

    QTest::newRow("written") << "out/a.png" << true << "Saved a.png in ";
    // Qt Quick's own dialog gives the path with no scheme.
    QTest::newRow("written, a bare path") << "bare:out/a.png" << true << "Saved a.png in ";
    // A URL with a network scheme is refused before anything is written.
    QTest::newRow("a remote URL") << "remote" << false << "Not saved: only files on this computer";
    QTest::newRow("missing folder") << "missing/a.png" << false << "Not saved: ";
    QTest::newRow("a file where the folder should be") << "blocker/a.png" << false << "Not saved: ";
    QTest::newRow("wrong suffix") << "out/a.gif" << false << "Not saved: pictures are saved as";
}

// Every "save as" ends in a notice; only one that wrote moves the folder the dialog opens in.
void TestImageSaver::saveAsShowsHowItWent()
{
    QFETCH(QString, target);
    QFETCH(bool, ok);
    QFETCH(QString, shown);

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    // An empty file named blocker, which the row that needs a folder there tries to write under.
    QVERIFY(QFile(dir.filePath(QStringLiteral("blocker"))).open(QIODevice::WriteOnly));

    Photos photos(nullptr);
    photos.setPrinter(recorder());
    // Kept to show that a failed save as leaves the dialog's folder unchanged.
    const QUrl folderBefore = photos.saveAsFolder();
    QSignalSpy folderChanged(&photos, &Photos::saveAsFolderChanged);
    // A file URL by default; a bare path gives a QUrl with no scheme; the remote row gets a
    // network URL instead.
    QUrl url = QUrl::fromLocalFile(dir.filePath(target));
    if (target.startsWith(u"bare:")) {
        // Strips the marker so the existence check below looks at the real path.
        target = target.mid(5);
        url = QUrl(dir.filePath(target));
    } else if (target == u"remote") {
        url = QUrl(QStringLiteral("https://example.com/a.png"));
    }
    photos.saveAs(encode(testPicture(), "PNG"), url);
    QTRY_VERIFY_WITH_TIMEOUT(photos.isNoticeVisible(), 10000);
    QVERIFY2(photos.noticeText().startsWith(shown), qPrintable(photos.noticeText()));
    QCOMPARE(photos.noticeFailed(), !ok);
    // For the remote row, dir.filePath("remote") is never created, matching ok being false.
    QCOMPARE(QFileInfo::exists(dir.filePath(target)), ok);
    if (ok) {
        QCOMPARE(folderChanged.size(), 1);
        // The dialog's folder moves to the folder of the written file.
        QCOMPARE(photos.saveAsFolder(), QUrl::fromLocalFile(dir.filePath(QStringLiteral("out"))));
        // Kept in the settings: a new screen opens the dialog there too.
        QCOMPARE(Photos(nullptr).saveAsFolder(), photos.saveAsFolder());
    } else {
        QCOMPARE(folderChanged.size(), 0);
        QCOMPARE(photos.saveAsFolder(), folderBefore);
    }
}

void TestImageSaver::repeatedQuickSaveWritesOnce_data()
{
    QTest::addColumn<QString>("between"); // what happens to the first file before the second
    QTest::addColumn<int>("writes");

    QTest::newRow("pressed again at once") << "nothing" << 1;
    QTest::newRow("after the first has landed") << "wait" << 1;
    QTest::newRow("file deleted meanwhile") << "delete" << 2;
    QTest::newRow("file changed meanwhile") << "change" << 2;
}

// A second quick save of the same picture says where it is rather than adding a copy, unless
// the file it made no longer holds it.
void TestImageSaver::repeatedQuickSaveWritesOnce()
{
    QFETCH(QString, between);
    QFETCH(int, writes);

    Photos photos(nullptr);
    photos.setPrinter(recorder());
    QSignalSpy finished(&photos, &Photos::saveFinished);
    const QByteArray bytes = encode(testPicture(), "PNG");
    photos.save(bytes);
    // In the nothing row the second save follows at once, while the first may still be running;
    // the other rows wait until the first file is written.
    if (between != u"nothing") {
        QTRY_VERIFY_WITH_TIMEOUT(!photos.isBusy(), 10000);
        const QString first = finished.at(0).at(1).toString();
        if (between == u"delete") {
            QVERIFY(QFile::remove(first));
        } else if (between == u"change") {
            QFile file(first);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The first file now holds a different picture, so it no longer matches the bytes
            // being saved again.
            file.write(encode(testPicture({8, 8}), "PNG"));
        }
    }
    photos.save(bytes);
    QTRY_VERIFY_WITH_TIMEOUT(!photos.isBusy(), 10000);

    QCOMPARE(m_lines.count(QStringLiteral("Save finished!")), writes);
    // A repeat that does not write emits no saveFinished and prints nothing, so both counts equal
    // the number of writes.
    QCOMPARE(finished.size(), writes);
    const QString latest = finished.last().at(1).toString();
    // In the single-write rows this is the first file, which the repeat points to rather than
    // copies.
    QCOMPARE(readAll(latest), bytes);
    if (writes == 1) {
        QCOMPARE(libraryFiles().size(), 1);
        QVERIFY2(photos.noticeText().startsWith(QStringLiteral("Already saved as ") +
                                                QFileInfo(latest).fileName() +
                                                QStringLiteral(" in ")),
                 qPrintable(photos.noticeText()));
        QVERIFY(!photos.noticeFailed());
    } else {
        QVERIFY2(photos.noticeText().startsWith(QStringLiteral("Saved ")),
                 qPrintable(photos.noticeText()));
    }
    // A different picture is saved as ever.
    photos.save(encode(testPicture({20, 20}), "PNG"));
    QTRY_VERIFY_WITH_TIMEOUT(!photos.isBusy(), 10000);
    // The different picture brings exactly one more signal.
    QCOMPARE(finished.size(), writes + 1);
}

// QTEST_MAIN supplies main; the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestImageSaver)
#include "tst_imagesaver.moc"

#include "drawing.h"
#include "drawingfile.h"
#include "drawingtesthelpers.h"
#include "drawingwriter.h"

#include <QtEndian>
#include <QtTest>

#include <bit>
#include <limits>

namespace {

// The files are built here byte by byte from the format's description, not by the code
// under test, so that a change of the writer cannot hide a change of what is read.

template <typename T> void put(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

void putFloat(QByteArray &out, float value)
{
    put<quint32>(out, std::bit_cast<quint32>(value));
}

QByteArray strokeBytes(const Stroke &stroke)
{
    QByteArray out;
    put<quint8>(out, quint8(stroke.tool.inkType));
    out.append(3, '\0');
    put<quint32>(out, stroke.tool.color.rgba());
    putFloat(out, stroke.tool.width);
    put<qint64>(out, stroke.startTime);
    put<quint32>(out, quint32(stroke.points.size()));
    for (const StrokePoint &p : stroke.points) {
        putFloat(out, p.x);
        putFloat(out, p.y);
        putFloat(out, p.pressure);
        put<quint32>(out, p.timeOffset);
    }
    return out;
}

QByteArray magicAndVersion(quint16 version)
{
    QByteArray out("\x89SKMDRW\n", 8);
    put<quint16>(out, version);
    put<quint16>(out, 0);
    return out;
}

// Versions 1 and 2: the whole drawing, a CRC-32 of everything before it at the end.
QByteArray legacyFile(const QList<Stroke> &strokes, quint16 version, float side = 768)
{
    QByteArray out = magicAndVersion(version);
    put<quint32>(out, quint32(strokes.size()));
    if (version == 2)
        putFloat(out, side);
    for (const Stroke &stroke : strokes)
        out += strokeBytes(stroke);
    put<quint32>(out, Drawing::checksum(out));
    return out;
}

QByteArray record(quint8 type, const QByteArray &payload)
{
    QByteArray out;
    put<quint8>(out, type);
    out.append(3, '\0');
    put<quint32>(out, quint32(payload.size()));
    out += payload;
    put<quint32>(out, Drawing::checksum(out));
    return out;
}

QByteArray documentPayload(const QList<Stroke> &strokes, const QByteArray &picture = {},
                           float side = 768)
{
    QByteArray out;
    putFloat(out, side);
    put<quint32>(out, quint32(picture.size()));
    out += picture;
    put<quint32>(out, quint32(strokes.size()));
    for (const Stroke &stroke : strokes)
        out += strokeBytes(stroke);
    return out;
}

QByteArray journal(const QList<QByteArray> &records)
{
    QByteArray out = magicAndVersion(3);
    for (const QByteArray &r : records)
        out += r;
    return out;
}

enum : quint8 { Document = 1, AddStroke = 2, RemoveLastStroke = 3, Clear = 4, SetPicture = 5 };

// A record whose checksum is made to fit a deliberately altered payload, so that it reaches
// the structural checks.
template <typename T> QByteArray documentWith(qsizetype offset, T value)
{
    QByteArray payload = documentPayload({makeStroke({QPointF(1, 2), QPointF(3, 4)})});
    qToLittleEndian(value, payload.data() + offset);
    return journal({record(Document, payload)});
}

// Offsets in a Document payload: side 0, picture length 4, stroke count 8 (no picture), then
// per stroke a 24-byte header (ink +0, colour +4, width +8, start time +12, point count +20)
// and 16 bytes a point (x, y, pressure, time offset).
constexpr qsizetype firstStroke = 12;
constexpr qsizetype firstPoint = firstStroke + 24;

Stroke strokeAt(qreal y)
{
    return makeStroke({QPointF(10, y), QPointF(300, y + 5)});
}

} // namespace

class TestDrawingFile : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void readsEveryVersion_data();
    void readsEveryVersion();
    void refusesBadBytes_data();
    void refusesBadBytes();
    void refusesEveryTruncationOfItsFirstRecord_data();
    void refusesEveryTruncationOfItsFirstRecord();
    void tornLastRecordIsDropped_data();
    void tornLastRecordIsDropped();
    void journalStaysReadableAndSmall();
    void existingFileStillReads();
    void checksumIsCrc32();
};

void TestDrawingFile::roundTrip_data()
{
    QTest::addColumn<Drawing>("drawing");

    QTest::newRow("empty") << Drawing();
    QTest::newRow("one dot") << Drawing{{makeStroke({QPointF(5, 5)})}};
    Drawing inks;
    for (int ink = 0; ink <= int(InkType::Eraser); ++ink) {
        Tool tool{InkType(ink), QColor(10, 20, 30, 40 + ink), 0.5f + ink * 60.0f};
        Stroke s = makeStroke({QPointF(-1e6, 0.125), QPointF(1e6, -3.75)}, tool, 0.0f);
        s.points[1].pressure = 1.0f;
        s.points[1].timeOffset = std::numeric_limits<quint32>::max();
        s.startTime = std::numeric_limits<qint64>::min();
        inks.strokes.append(s);
    }
    QTest::newRow("every ink, extreme values") << inks;
    QTest::newRow("500 strokes") << makeDrawing(500);
    QTest::newRow("a JPEG picture and strokes")
        << Drawing{makeDrawing(20).strokes, makePicture("JPG")};
    QTest::newRow("a PNG picture alone") << Drawing{{}, makePicture("PNG")};
}

void TestDrawingFile::roundTrip()
{
    QFETCH(Drawing, drawing);
    const QByteArray bytes = drawing.dataRepresentation();
    QString error;
    const std::optional<Drawing> decoded = Drawing::fromData(bytes, &error);
    QVERIFY2(decoded, qPrintable(error));
    QVERIFY(*decoded == drawing);
    QCOMPARE(decoded->dataRepresentation(), bytes);
    if (drawing.picture) {
        // The picture's own bytes are kept, and decoded again on reading.
        QCOMPARE(decoded->picture->bytes(), drawing.picture->bytes());
        QCOMPARE(decoded->picture->image().size(), drawing.picture->image().size());
    }
}

void TestDrawingFile::readsEveryVersion_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Drawing>("expected");

    const Stroke a = strokeAt(100), b = strokeAt(200), c = strokeAt(300);
    QTest::newRow("version 2") << legacyFile({a, b}, 2) << Drawing{{a, b}};
    Drawing doubled{{a}};
    doubled.scale(2);
    QTest::newRow("version 2, a document of 384") << legacyFile({a}, 2, 384) << doubled;
    // Version 1 kept canvas points of a canvas of 572 points (or the ink's extent).
    Drawing placed{{a}};
    placed.scale(Drawing::documentSide / Drawing::version1CanvasSide);
    QTest::newRow("version 1") << legacyFile({a}, 1) << placed;
    const Stroke far = makeStroke({QPointF(10, 10), QPointF(1000, 300)});
    Drawing farPlaced{{far}};
    farPlaced.scale(Drawing::documentSide / 1000.0f);
    QTest::newRow("version 1, ink beyond the canvas") << legacyFile({far}, 1) << farPlaced;
    QTest::newRow("version 3, one record")
        << journal({record(Document, documentPayload({a, b}))}) << Drawing{{a, b}};

    const QByteArray jpeg = pictureBytes("JPG"), png = pictureBytes("PNG");
    QTest::newRow("version 3, with a picture")
        << journal({record(Document, documentPayload({a}, jpeg))})
        << Drawing{{a}, DrawingPicture::fromBytes(jpeg)};
    QTest::newRow("version 3, changes after the first record")
        << journal({record(Document, documentPayload({a}, jpeg)), record(AddStroke, strokeBytes(b)),
                    record(AddStroke, strokeBytes(c)), record(RemoveLastStroke, {}),
                    record(SetPicture, png)})
        << Drawing{{a, b}, DrawingPicture::fromBytes(png)};
    QTest::newRow("version 3, picture removed, cleared, drawn again")
        << journal({record(Document, documentPayload({a}, jpeg)), record(SetPicture, {}),
                    record(Clear, {}), record(AddStroke, strokeBytes(c))})
        << Drawing{{c}};
    QTest::newRow("version 3, a later whole drawing")
        << journal({record(Document, documentPayload({a})), record(AddStroke, strokeBytes(b)),
                    record(Document, documentPayload({c}, png))})
        << Drawing{{c}, DrawingPicture::fromBytes(png)};
}

void TestDrawingFile::readsEveryVersion()
{
    QFETCH(QByteArray, file);
    QFETCH(Drawing, expected);
    QString error;
    const std::optional<DrawingFile::Contents> contents = DrawingFile::read(file, &error);
    QVERIFY2(contents, qPrintable(error));
    QVERIFY(contents->drawing == expected);
    QVERIFY(contents->dropped.isEmpty());
    QCOMPARE(contents->validLength, file.size());
    if (expected.picture)
        QVERIFY(!contents->drawing.picture->image().isNull());
}

void TestDrawingFile::refusesBadBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const Stroke one = makeStroke({QPointF(1, 2), QPointF(3, 4)});
    const QByteArray good = journal({record(Document, documentPayload({one}))});

    QTest::newRow("nothing") << QByteArray() << "no drawing header";
    QTest::newRow("jpeg") << pictureBytes("JPG") << "no drawing header";
    QTest::newRow("text") << QByteArray("Sketchmind drawing") << "no drawing header";
    QTest::newRow("magic only") << good.left(8) << "truncated";
    QTest::newRow("header only") << magicAndVersion(3) << "no drawing in them";
    QTest::newRow("version 4") << magicAndVersion(4) + good.mid(12) << "version 4";
    QByteArray reserved = good;
    reserved[10] = 1;
    QTest::newRow("reserved header bits") << reserved << "reserved";
    QTest::newRow("flipped bit") << QByteArray(good).replace(12 + 8 + firstPoint + 1, 1, "\x7f")
                                 << "checksum";
    QTest::newRow("bad checksum") << good.left(good.size() - 1) + '\0' << "checksum";
    QTest::newRow("no document side") << documentWith<float>(0, 0.0f) << "document side 0";
    QTest::newRow("4 billion strokes")
        << documentWith<quint32>(8, 0xFFFFFFFFu) << "4294967295 strokes cannot fit";
    QTest::newRow("2 strokes, 1 present") << documentWith<quint32>(8, 2) << "stroke 2 of 2";
    QTest::newRow("4 billion points")
        << documentWith<quint32>(firstStroke + 20, 0xFFFFFFFFu) << "claims 4294967295 points";
    QTest::newRow("no points") << documentWith<quint32>(firstStroke + 20, 0) << "claims 0 points";
    QTest::newRow("unknown ink") << documentWith<quint8>(firstStroke, 7) << "unknown ink 7";
    QTest::newRow("zero width") << documentWith<float>(firstStroke + 8, 0.0f) << "width";
    QTest::newRow("NaN width") << documentWith<float>(firstStroke + 8,
                                                      std::numeric_limits<float>::quiet_NaN())
                               << "width";
    QTest::newRow("NaN x") << documentWith<float>(firstPoint,
                                                  std::numeric_limits<float>::quiet_NaN())
                           << "invalid point 1";
    QTest::newRow("infinite y") << documentWith<float>(firstPoint + 4,
                                                       std::numeric_limits<float>::infinity())
                                << "invalid point 1";
    QTest::newRow("pressure 2") << documentWith<float>(firstPoint + 16 + 8, 2.0f)
                                << "invalid point 2";
    QTest::newRow("a picture claimed longer than its record")
        << documentWith<quint32>(4, 1000) << "claims a picture of 1000 bytes";
    QTest::newRow("trailing bytes in a record")
        << journal({record(Document, documentPayload({one}) + "xyz")}) << "3 unexpected bytes";
    QTest::newRow("begins with a change")
        << journal({record(AddStroke, strokeBytes(one))}) << "does not begin with the whole";
    QTest::newRow("unknown record type")
        << journal({record(Document, documentPayload({one})), record(9, "abc"), record(Clear, {})})
        << "record type 9";
    QTest::newRow("takes back a stroke that is not there")
        << journal({record(Document, documentPayload({})), record(RemoveLastStroke, {}),
                    record(Clear, {})})
        << "takes back a stroke";
    QByteArray damagedMiddle = journal({record(Document, documentPayload({one})),
                                        record(AddStroke, strokeBytes(one)), record(Clear, {})});
    damagedMiddle[good.size() + 20] = char(damagedMiddle[good.size() + 20] ^ 0x10);
    QTest::newRow("a damaged record before the last")
        << damagedMiddle << "checksum mismatch in record 2";

    // Pictures: only a JPEG or PNG that decodes, within the size the file keeps.
    QTest::newRow("a GIF for a picture")
        << journal(
               {record(Document, documentPayload({one}, QByteArray("GIF89a\x01\x00\x01\x00", 10)))})
        << "not a JPEG or PNG";
    const QByteArray cutJpeg = QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(64, '\x55');
    QTest::newRow("a damaged JPEG for a picture")
        << journal({record(Document, documentPayload({one}, cutJpeg))}) << "picture cannot be used";
    QTest::newRow("a picture over the size kept")
        << journal({record(Document, documentPayload({one})),
                    record(SetPicture, QByteArray("\xFF\xD8\xFF", 3) +
                                           QByteArray(DrawingPicture::maximumBytes, '\0')),
                    record(Clear, {})})
        << "not a JPEG or PNG picture of at most";

    // The earlier versions keep their own checks.
    QByteArray v2 = legacyFile({one}, 2);
    v2[30] = char(v2[30] ^ 1);
    QTest::newRow("version 2, flipped bit") << v2 << "checksum mismatch";
    QTest::newRow("version 2, cut short") << legacyFile({one}, 2).chopped(5) << "checksum";
}

void TestDrawingFile::refusesBadBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!Drawing::fromData(bytes, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(!error.contains(QLatin1Char('\n')));
}

void TestDrawingFile::refusesEveryTruncationOfItsFirstRecord_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("version 3") << makeDrawing(3, 200, 4).dataRepresentation();
    QTest::newRow("version 3 with a picture")
        << Drawing{makeDrawing(2, 200, 4).strokes, makePicture("PNG", QSize(8, 8))}
               .dataRepresentation();
    QTest::newRow("version 2") << legacyFile(makeDrawing(3, 200, 4).strokes, 2);
}

// The first record is always written whole (a fresh file renamed into place): any part of it
// missing is damage, not a change cut short.
void TestDrawingFile::refusesEveryTruncationOfItsFirstRecord()
{
    QFETCH(QByteArray, file);
    for (qsizetype n = 0; n < file.size(); ++n) {
        QString error;
        QVERIFY2(!Drawing::fromData(file.left(n), &error), qPrintable(QString::number(n)));
        QVERIFY(!error.isEmpty());
    }
}

void TestDrawingFile::tornLastRecordIsDropped_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");

    const QByteArray kept = journal({record(Document, documentPayload({strokeAt(10)})),
                                     record(AddStroke, strokeBytes(strokeAt(20)))});
    const QByteArray last = record(AddStroke, strokeBytes(strokeAt(30)));
    QTest::newRow("cut in its header") << kept + last.left(5) << "cut off";
    QTest::newRow("cut in its stroke") << kept + last.left(last.size() / 2) << "cut off";
    QTest::newRow("cut in its checksum") << kept + last.chopped(2) << "cut off";
    QByteArray damaged = last;
    damaged[damaged.size() - 8] = char(damaged[damaged.size() - 8] ^ 0x01);
    QTest::newRow("damaged") << kept + damaged << "damaged (checksum mismatch)";
    const QByteArray picture = record(SetPicture, pictureBytes("JPG"));
    QTest::newRow("a picture cut off") << kept + picture.left(picture.size() - 100) << "cut off";
}

void TestDrawingFile::tornLastRecordIsDropped()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const Drawing before{{strokeAt(10), strokeAt(20)}};
    QString error;
    const std::optional<DrawingFile::Contents> contents = DrawingFile::read(file, &error);
    QVERIFY2(contents, qPrintable(error));
    QVERIFY(contents->drawing == before);
    QVERIFY2(contents->dropped.contains(reason), qPrintable(contents->dropped));
    QVERIFY(!contents->dropped.contains(QLatin1Char('\n')));
    QVERIFY(contents->validLength < file.size());

    // The next change is not appended after the broken bytes: the file is made whole again.
    TemporaryHome home;
    const QString path = home.path() + QStringLiteral("/drawing");
    QVERIFY(writeFile(path, file));
    DrawingJournal journal(path);
    journal.open(contents);
    const Stroke next = strokeAt(40);
    QVERIFY(journal.write({DrawingChange::addStroke(next)}, &error));
    const std::optional<DrawingFile::Contents> rewritten = DrawingFile::read(readFile(path));
    QVERIFY(rewritten);
    QVERIFY(rewritten->dropped.isEmpty());
    QVERIFY(rewritten->drawing == Drawing({strokeAt(10), strokeAt(20), next}));
}

// A long session of strokes, undos, clears and pictures: after every write the file reads
// back as the drawing, and it never grows past twice the largest the drawing's own record
// has been.
void TestDrawingFile::journalStaysReadableAndSmall()
{
    TemporaryHome home;
    const QString path = home.path() + QStringLiteral("/drawing");
    DrawingJournal journal(path);
    journal.open(std::nullopt);
    Drawing expected;
    int rewrites = 0;
    qint64 previousSize = 0;
    qsizetype largestDocument = 0;
    for (int i = 0; i < 400; ++i) {
        DrawingChange change = DrawingChange::addStroke(makeDrawing(i + 1).strokes.last());
        if (i % 5 == 4)
            change = DrawingChange::removeLastStroke();
        if (i == 150)
            change = DrawingChange::setPicture(makePicture("JPG", QSize(200, 100)));
        if (i == 300)
            change = DrawingChange::clear();
        change.applyTo(expected);
        QString error;
        QVERIFY2(journal.write({change}, &error), qPrintable(error));
        const QByteArray file = readFile(path);
        const std::optional<DrawingFile::Contents> contents = DrawingFile::read(file);
        QVERIFY2(contents && contents->drawing == expected, qPrintable(QString::number(i)));
        QCOMPARE(journal.fileSize(), file.size());
        largestDocument = std::max(largestDocument, DrawingFile::documentRecordSize(expected));
        QVERIFY2(file.size() <= DrawingFile::headerSize + 2 * largestDocument +
                                    DrawingFile::changeRecordSize(change),
                 qPrintable(QStringLiteral("%1 bytes after change %2").arg(file.size()).arg(i)));
        rewrites += file.size() < previousSize;
        previousSize = file.size();
    }
    QVERIFY2(rewrites >= 3, qPrintable(QString::number(rewrites)));
}

void TestDrawingFile::existingFileStillReads()
{
    // A file as an early build wrote it (version 1): two strokes, the second an eraser.
    const QByteArray file =
        QByteArray::fromHex("89534b4d4452570a010000000200000000000000000000ff000020410068e5cf"
                            "8b0100000300000000002041000020410000803f000000000000a0410000c841"
                            "0000003f10000000000020420000f0410000803f2000000003000000ffffffff"
                            "00002042e86be5cf8b010000010000000000c94200404843cdcccc3d00000000"
                            "cc349fab");
    QString error;
    const std::optional<Drawing> drawing = Drawing::fromData(file, &error);
    QVERIFY2(drawing, qPrintable(error));
    QCOMPARE(drawing->strokes.size(), 2);
    QCOMPARE(drawing->strokes[0].points.size(), 3);
    QCOMPARE(drawing->strokes[1].tool.inkType, InkType::Eraser);
    // Written again (in the current version), it reads back the same.
    QVERIFY(Drawing::fromData(drawing->dataRepresentation()) == *drawing);
}

void TestDrawingFile::checksumIsCrc32()
{
    // The standard check value, and lengths that exercise the 8-byte steps and the tail.
    QCOMPARE(Drawing::checksum("123456789"), 0xCBF43926u);
    QCOMPARE(Drawing::checksum(""), 0u);
    QCOMPARE(Drawing::checksum("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

QTEST_GUILESS_MAIN(TestDrawingFile)
#include "tst_drawingfile.moc"

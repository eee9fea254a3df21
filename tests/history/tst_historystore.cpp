#include "historyentry.h"
#include "historystore.h"
#include "historytesthelpers.h"
#include "hostilepictures.h"
#include "picturesettler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <zlib.h>

#include <bit>
#include <cmath>
#include <limits>

Q_DECLARE_METATYPE(HistoryEntry)

namespace {

HistoryEntry sampleEntry(quint64 sequence, QByteArray picture = pictureBytes(Qt::red))
{
    HistoryEntry entry;
    entry.sequence = sequence;
    entry.id = HistoryEntry::idForSequence(sequence);
    entry.picture = std::move(picture);
    entry.prompt = QStringLiteral("Moon on a sea");
    entry.strength = 0.73;
    entry.seed = 6252023;
    entry.timeMs = 1'765'000'000'000 + qint64(sequence);
    return entry;
}

// Recomputes the trailer, so a test can change a field and still pass the checksum.
QByteArray resealed(QByteArray bytes)
{
    const qsizetype body = bytes.size() - 4;
    const quint32 crc =
        quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(body)));
    qToBigEndian(crc, bytes.data() + body);
    return bytes;
}

// Offsets in the file: magic 0, version 4, sequence 6, time 14, seed 22, strength 30,
// prompt length 38, prompt 42.
constexpr int strengthOffset = 30;
constexpr int promptLengthOffset = 38;
constexpr int promptOffset = 42;

QByteArray withDouble(QByteArray bytes, int offset, double value)
{
    qToBigEndian(std::bit_cast<quint64>(value), bytes.data() + offset);
    return resealed(bytes);
}

bool writeRaw(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct StoreFixture
{
    QTemporaryDir dir;
    QStringList lines;
    HistoryStore store{dir.path() + QStringLiteral("/history")};

    StoreFixture()
    {
        store.setPrinter([this](const QString &line) { lines << line; });
    }
    QString pathOf(const QString &id) const
    {
        return store.folder() + QLatin1Char('/') + id + QLatin1String(HistoryFile::suffix);
    }
    QList<HistoryEntry> loadNow()
    {
        QSignalSpy spy(&store, &HistoryStore::loaded);
        store.load();
        store.waitForIdle();
        return spy.size() == 1 ? spy.at(0).at(0).value<QList<HistoryEntry>>()
                               : QList<HistoryEntry>();
    }
};

} // namespace

class TestHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void entryRoundTrips_data();
    void entryRoundTrips();
    void damagedEntryIsRefused_data();
    void damagedEntryIsRefused();

    void writtenEntriesLoadNewestFirst();
    void damagedFilesAreSkippedAndTheRestLoad();
    void notAPictureIsNeverWritten();
    void removeDeletesTheFiles();
    void unwritableFolderPrintsOneLine();
    void pendingWritesFinishBeforeTheStoreGoes();
    void picturesPastTheBudgetAreSkipped_data();
    void picturesPastTheBudgetAreSkipped();
    void closingStopsDecodingButNotWriting();
    void decodesForTheSquareItIsShownIn_data();
    void decodesForTheSquareItIsShownIn();

    void burstSettlesOnceOnTheLast();
    void cancelledCandidateNeverSettles();
    void timerWakesTheSettler();
};

void TestHistoryStore::entryRoundTrips_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<double>("strength");
    QTest::addColumn<qint64>("seed");
    QTest::addColumn<QByteArray>("picture");

    QTest::newRow("default") << "Moon on a sea" << 0.73 << qint64(6252023) << pictureBytes(Qt::red);
    QTest::newRow("empty description, balance 0")
        << QString() << 0.0 << qint64(0) << pictureBytes(Qt::blue, "jpeg");
    QTest::newRow("quotes, line breaks, non-ASCII, balance 1")
        << QStringLiteral("\"Mond\" über\nder See \\ 🌙") << 1.0
        << std::numeric_limits<qint64>::max() << pictureBytes(Qt::green);
    QTest::newRow("negative seed") << "x" << 0.5 << qint64(-42) << pictureBytes(Qt::white);
}

void TestHistoryStore::entryRoundTrips()
{
    QFETCH(QString, prompt);
    QFETCH(double, strength);
    QFETCH(qint64, seed);
    QFETCH(QByteArray, picture);

    HistoryEntry entry = sampleEntry(0x0123456789abcdefULL, picture);
    entry.prompt = prompt;
    entry.strength = strength;
    entry.seed = seed;

    QString error;
    const std::optional<HistoryEntry> back =
        HistoryFile::decode(HistoryFile::encode(entry), &error);
    QVERIFY2(back, qPrintable(error));
    QCOMPARE(back->sequence, entry.sequence);
    QCOMPARE(back->timeMs, entry.timeMs);
    QCOMPARE(back->prompt, prompt);
    QCOMPARE(back->strength, strength);
    QCOMPARE(back->seed, seed);
    QCOMPARE(back->picture, picture);
}

void TestHistoryStore::damagedEntryIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    const QByteArray good = HistoryFile::encode(sampleEntry(7));

    QTest::newRow("empty") << QByteArray() << "file too short";
    QTest::newRow("cut in the picture") << good.first(good.size() - 10) << "checksum mismatch";
    QTest::newRow("cut and resealed") << resealed(good.first(good.size() - 10)) << "truncated";
    QByteArray flipped = good;
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x40);
    QTest::newRow("one bit flipped") << flipped << "checksum mismatch";
    QByteArray magic = good;
    magic[0] = 'X';
    QTest::newRow("other magic") << resealed(magic) << "not a history entry";
    QByteArray version = good;
    version[5] = 2;
    QTest::newRow("newer version") << resealed(version) << "unknown format version";
    QByteArray trailing = good;
    trailing.insert(good.size() - 4, "junk");
    QTest::newRow("trailing bytes") << resealed(trailing) << "trailing bytes";
    QTest::newRow("balance above 1")
        << withDouble(good, strengthOffset, 1.5) << "balance out of range";
    QTest::newRow("balance NaN") << withDouble(good, strengthOffset, std::nan(""))
                                 << "balance out of range";
    QByteArray notUtf8 = good;
    notUtf8[promptOffset] = char(0xC3);
    notUtf8[promptOffset + 1] = char(0x28);
    QTest::newRow("description not UTF-8") << resealed(notUtf8) << "description is not UTF-8";
    QByteArray hugePrompt = good;
    qToBigEndian(quint32(0xFFFFFFF0), hugePrompt.data() + promptLengthOffset);
    QTest::newRow("description length past the end")
        << resealed(hugePrompt) << "description too long";

    HistoryEntry noPicture = sampleEntry(8);
    noPicture.picture.clear();
    QTest::newRow("no picture") << HistoryFile::encode(noPicture) << "no picture";
}

void TestHistoryStore::damagedEntryIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!HistoryFile::decode(bytes, &error));
    QCOMPARE(error, reason);
}

void TestHistoryStore::writtenEntriesLoadNewestFirst()
{
    StoreFixture f;
    QSignalSpy thumbnails(&f.store, &HistoryStore::thumbnailReady);
    for (quint64 sequence : {3, 1, 2})
        f.store.write(sampleEntry(sequence, numberedPicture(int(sequence))));
    f.store.waitForIdle();
    QCOMPARE(thumbnails.size(), 3);
    QCOMPARE(thumbnails.at(0).at(1).value<QImage>().size(),
             QSize(HistoryStore::thumbnailSide, HistoryStore::thumbnailSide));

    // A second store over the same folder, as after a restart.
    HistoryStore again(f.store.folder());
    QSignalSpy spy(&again, &HistoryStore::loaded);
    again.load();
    again.waitForIdle();
    QCOMPARE(spy.size(), 1);
    const auto entries = spy.at(0).at(0).value<QList<HistoryEntry>>();
    QCOMPARE(entries.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const HistoryEntry expected = sampleEntry(quint64(3 - i), numberedPicture(3 - i));
        QCOMPARE(entries[i].id, expected.id);
        QCOMPARE(entries[i].picture, expected.picture);
        QCOMPARE(entries[i].prompt, expected.prompt);
        QCOMPARE(entries[i].timeMs, expected.timeMs);
        QVERIFY(!entries[i].thumbnail.isNull());
    }
    QVERIFY(f.lines.isEmpty());
}

void TestHistoryStore::damagedFilesAreSkippedAndTheRestLoad()
{
    StoreFixture f;
    f.store.write(sampleEntry(1, numberedPicture(1)));
    f.store.write(sampleEntry(5, numberedPicture(5)));
    f.store.waitForIdle();

    // A half-written file, a picture that is neither JPEG nor PNG behind a sound checksum, a
    // file far too large to read, and a stranger's name.
    QByteArray half = HistoryFile::encode(sampleEntry(2));
    QVERIFY(writeRaw(f.pathOf(HistoryEntry::idForSequence(2)), half.first(half.size() / 2)));
    QVERIFY(
        writeRaw(f.pathOf(HistoryEntry::idForSequence(3)),
                 HistoryFile::encode(sampleEntry(3, "<svg xmlns='http://www.w3.org/2000/svg'/>"))));
    QFile huge(f.pathOf(HistoryEntry::idForSequence(4)));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    QVERIFY(huge.resize(HistoryFile::maxFileSize() + 1)); // sparse: costs no disk
    huge.close();
    QVERIFY(writeRaw(f.store.folder() + QStringLiteral("/notes.entry"), "hello"));

    const QList<HistoryEntry> entries = f.loadNow();
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].sequence, 5u);
    QCOMPARE(entries[1].sequence, 1u);
    QCOMPARE(f.lines.size(), 4);
    for (const QString &line : f.lines) {
        QVERIFY2(line.startsWith(QStringLiteral("Skipping damaged history entry ")),
                 qPrintable(line));
        QVERIFY(!line.contains(QLatin1Char('\n')));
    }
    // Left where they are: the store never destroys what it cannot read.
    QVERIFY(QFile::exists(f.pathOf(HistoryEntry::idForSequence(2))));
}

void TestHistoryStore::notAPictureIsNeverWritten()
{
    StoreFixture f;
    QSignalSpy refused(&f.store, &HistoryStore::refused);
    f.store.write(sampleEntry(1, "GIF89a not a picture we take"));
    f.store.waitForIdle();
    QCOMPARE(refused.size(), 1);
    QCOMPARE(refused.at(0).at(0).toString(), HistoryEntry::idForSequence(1));
    QVERIFY(!QFile::exists(f.pathOf(HistoryEntry::idForSequence(1))));
}

void TestHistoryStore::removeDeletesTheFiles()
{
    StoreFixture f;
    for (quint64 sequence : {1, 2, 3})
        f.store.write(sampleEntry(sequence));
    f.store.remove({HistoryEntry::idForSequence(1), HistoryEntry::idForSequence(3),
                    QStringLiteral("../../etc/passwd")});
    f.store.waitForIdle();
    QCOMPARE(QDir(f.store.folder()).entryList(QDir::Files),
             QStringList{HistoryEntry::idForSequence(2) + QLatin1String(HistoryFile::suffix)});
    QVERIFY(f.lines.isEmpty());
}

void TestHistoryStore::unwritableFolderPrintsOneLine()
{
    QTemporaryDir dir;
    // A file where the folder should be.
    const QString folder = dir.path() + QStringLiteral("/history");
    QVERIFY(writeRaw(folder, "in the way"));
    HistoryStore store(folder);
    QStringList lines;
    store.setPrinter([&](const QString &line) { lines << line; });
    QSignalSpy thumbnails(&store, &HistoryStore::thumbnailReady);
    store.write(sampleEntry(1));
    store.waitForIdle();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Error saving history entry: ")),
             qPrintable(lines[0]));
    // Still usable for this run.
    QCOMPARE(thumbnails.size(), 1);
}

void TestHistoryStore::pendingWritesFinishBeforeTheStoreGoes()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/history");
    {
        HistoryStore store(folder);
        for (quint64 sequence = 1; sequence <= 10; ++sequence)
            store.write(sampleEntry(sequence, numberedPicture(int(sequence))));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 10);
}

// Pictures that would cost a trusting decoder seconds or gigabytes: on disk they are skipped
// at start like damaged entries, one line each and the file left alone; offered for keeping
// they are refused and never written.
void TestHistoryStore::picturesPastTheBudgetAreSkipped_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<QString>("reason");
    QTest::newRow("scan bomb") << hostile::scanBomb(1024, 3000)
                               << "the picture has more than 100 scans";
    QTest::newRow("jpeg declaring 65500²")
        << hostile::jpegDeclaring(65500, 65500) << "the picture is larger than 8192 pixels a side";
    QTest::newRow("png declaring 8000²")
        << hostile::pngDeclaring(8000, 8000) << "the picture's 8000 × 8000 pixels need more than";
    QTest::newRow("truncated jpeg")
        << pictureBytes(Qt::red, "jpeg", 64).chopped(40) << "the picture is truncated";
}

void TestHistoryStore::picturesPastTheBudgetAreSkipped()
{
    QFETCH(QByteArray, picture);
    QFETCH(QString, reason);
    StoreFixture f;
    f.store.write(sampleEntry(1, numberedPicture(1)));
    f.store.waitForIdle();
    const QString path = f.pathOf(HistoryEntry::idForSequence(2));
    QVERIFY(writeRaw(path, HistoryFile::encode(sampleEntry(2, picture))));

    const QList<HistoryEntry> entries = f.loadNow();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].sequence, 1u);
    QCOMPARE(f.lines.size(), 1);
    QVERIFY2(f.lines[0].startsWith(QStringLiteral("Skipping damaged history entry ") +
                                   QFileInfo(path).fileName() + QStringLiteral(": ") + reason),
             qPrintable(f.lines[0]));
    QVERIFY(QFile::exists(path));

    QSignalSpy refused(&f.store, &HistoryStore::refused);
    f.store.write(sampleEntry(3, picture));
    f.store.waitForIdle();
    QCOMPARE(refused.size(), 1);
    QVERIFY2(refused.at(0).at(1).toString().startsWith(reason),
             qPrintable(refused.at(0).at(1).toString()));
    QVERIFY(!QFile::exists(f.pathOf(HistoryEntry::idForSequence(3))));
}

// A window that closes waits for the pictures being kept, not for the history being read:
// reading stops at once, and what was asked to be written is on disk.
void TestHistoryStore::closingStopsDecodingButNotWriting()
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QStringLiteral("/history");
    {
        HistoryStore store(folder);
        for (quint64 sequence = 1; sequence <= 5; ++sequence)
            store.write(sampleEntry(sequence, numberedPicture(int(sequence))));
    }
    const std::atomic<bool> stop{true};
    QStringList lines;
    QVERIFY(HistoryStore::readFolder(folder, &lines, &stop).isEmpty());
    QVERIFY(lines.isEmpty());

    {
        HistoryStore store(folder);
        store.load();
        store.decode(HistoryEntry::idForSequence(1), numberedPicture(1), 0);
        for (quint64 sequence = 6; sequence <= 8; ++sequence)
            store.write(sampleEntry(sequence, numberedPicture(int(sequence))));
    }
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 8);
    QCOMPARE(HistoryStore::readFolder(folder, &lines).size(), 8);
    QVERIFY(lines.isEmpty());
}

void TestHistoryStore::decodesForTheSquareItIsShownIn_data()
{
    QTest::addColumn<QByteArray>("picture");
    QTest::addColumn<int>("side");
    QTest::addColumn<QSize>("size"); // invalid: refused
    const QByteArray jpeg = pictureBytes(Qt::darkGreen, "jpeg", 768);
    QTest::newRow("whole") << jpeg << 0 << QSize(768, 768);
    QTest::newRow("a square of 300") << jpeg << 300 << QSize(384, 384);
    QTest::newRow("png, whole whatever the square")
        << pictureBytes(Qt::red, "png", 400) << 100 << QSize(400, 400);
    QTest::newRow("scan bomb") << hostile::scanBomb(512, 500) << 0 << QSize();
}

void TestHistoryStore::decodesForTheSquareItIsShownIn()
{
    QFETCH(QByteArray, picture);
    QFETCH(int, side);
    QFETCH(QSize, size);
    StoreFixture f;
    QSignalSpy decoded(&f.store, &HistoryStore::pictureDecoded);
    f.store.decode(QStringLiteral("0000000000000001"), picture, side);
    QVERIFY(decoded.wait());
    QCOMPARE(decoded.at(0).at(0).toString(), QStringLiteral("0000000000000001"));
    const QImage image = decoded.at(0).at(1).value<QImage>();
    if (size.isValid())
        QCOMPARE(image.size(), size);
    else
        QVERIFY(image.isNull());
    QCOMPARE(decoded.at(0).at(2).toString().isEmpty(), size.isValid());
}

void TestHistoryStore::burstSettlesOnceOnTheLast()
{
    auto now = std::chrono::steady_clock::now();
    PictureSettler settler(std::chrono::milliseconds(1500));
    settler.setClock([&] { return now; });
    QSignalSpy settled(&settler, &PictureSettler::settled);

    // Five results 100 ms apart: each restarts the wait.
    for (int i = 0; i < 5; ++i) {
        settler.offer(sampleEntry(0, numberedPicture(i)));
        now += std::chrono::milliseconds(100);
        settler.settleIfDue();
    }
    now += std::chrono::milliseconds(1300); // 1.4 s after the last
    settler.settleIfDue();
    QCOMPARE(settled.size(), 0);
    now += std::chrono::milliseconds(100);
    settler.settleIfDue();
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(0).value<HistoryEntry>().picture, numberedPicture(4));

    // Settled once: no more until the next picture.
    now += std::chrono::seconds(10);
    settler.settleIfDue();
    QCOMPARE(settled.size(), 1);
    QVERIFY(!settler.isPending());
}

void TestHistoryStore::cancelledCandidateNeverSettles()
{
    auto now = std::chrono::steady_clock::now();
    PictureSettler settler(std::chrono::milliseconds(1500));
    settler.setClock([&] { return now; });
    QSignalSpy settled(&settler, &PictureSettler::settled);
    settler.offer(sampleEntry(0));
    now += std::chrono::milliseconds(1000);
    settler.cancel();
    now += std::chrono::seconds(5);
    settler.settleIfDue();
    QCOMPARE(settled.size(), 0);
}

void TestHistoryStore::timerWakesTheSettler()
{
    PictureSettler settler(std::chrono::milliseconds(30));
    QSignalSpy settled(&settler, &PictureSettler::settled);
    settler.offer(sampleEntry(0, numberedPicture(1)));
    QTRY_COMPARE(settled.size(), 1);
    QCOMPARE(settled.at(0).at(0).value<HistoryEntry>().picture, numberedPicture(1));
}

QTEST_MAIN(TestHistoryStore)
#include "tst_historystore.moc"

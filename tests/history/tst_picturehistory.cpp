#include "historyentry.h"
#include "historystore.h"
#include "historytesthelpers.h"
#include "hostilepictures.h"
#include "picturedecoder.h"
#include "picturehistory.h"
#include "picturesettler.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One history over a private folder, with a clock the test moves by hand and the printed
// lines collected.
struct HistoryFixture
{
    QTemporaryDir dir;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    QStringList lines;
    std::unique_ptr<PictureHistory> history;

    HistoryFixture() { open(); }

    QString folder() const { return dir.path() + QStringLiteral("/history"); }

    // (Re)opens the history over the folder, as the application does at start.
    void open()
    {
        history.reset();
        PictureHistory::Setup setup;
        setup.folder = folder();
        setup.clock = [this] {
            return now;
        };
        setup.printer = [this](const QString &line) {
            lines << line;
        };
        history = std::make_unique<PictureHistory>(setup);
        history->waitForStore();
    }

    void result(int n, const QString &prompt = QStringLiteral("Moon on a sea"))
    {
        history->offerLive(numberedPicture(n), prompt, 0.73, 6252023);
    }
    void wait(int ms)
    {
        now += std::chrono::milliseconds(ms);
        history->settler()->settleIfDue();
    }
    QStringList files() const { return QDir(folder()).entryList(QDir::Files); }
};

} // namespace

class TestPictureHistory : public QObject
{
    Q_OBJECT

private slots:
    void burstOfResultsKeepsTheLast();
    void identicalPictureIsNotKeptTwice_data();
    void identicalPictureIsNotKeptTwice();
    void noPictureCancelsTheKeep();
    void oldestGoesBeyondTheCap();
    void entriesSurviveARestart();
    void damagedEntryIsSkippedOnStart();
    void notAPictureIsDropped();
    void unwritablePictureIsKeptAndWrittenLater();
    void chosenEntryStaysWhileResultsArrive();
    void steppingThroughTheHistory();
    void qmlSeesEveryChosenPicture();
    void choosingDecodesOffTheGuiThread();
    void pictureOverTheBudgetIsNeverShown();
    void deletingTheChosenShowsItsNeighbour();
    void clearIsUndoneInOneStep();
    void copyPutsThePictureOnTheClipboard();
};

void TestPictureHistory::burstOfResultsKeepsTheLast()
{
    HistoryFixture f;
    QSignalSpy kept(f.history.get(), &PictureHistory::kept);
    for (int n = 0; n < 8; ++n) {
        f.result(n, QStringLiteral("prompt %1").arg(n));
        f.wait(128);
    }
    f.wait(1500 - 128 - 1);
    QCOMPARE(f.history->count(), 0);
    f.wait(1);
    QCOMPARE(kept.size(), 1);
    QCOMPARE(f.history->count(), 1);
    const HistoryEntry &entry = f.history->entries().front();
    QCOMPARE(entry.picture, numberedPicture(7));
    QCOMPARE(entry.prompt, QStringLiteral("prompt 7"));
    QCOMPARE(entry.strength, 0.73);
    QCOMPARE(entry.seed, 6252023);
    QVERIFY(qAbs(entry.timeMs - QDateTime::currentMSecsSinceEpoch()) < 60'000);
    f.history->waitForStore();
    QCOMPARE(f.files().size(), 1);
}

void TestPictureHistory::identicalPictureIsNotKeptTwice_data()
{
    QTest::addColumn<bool>("explicitKeep");
    QTest::newRow("settled") << false;
    QTest::newRow("kept by saving") << true;
}

void TestPictureHistory::identicalPictureIsNotKeptTwice()
{
    QFETCH(bool, explicitKeep);
    HistoryFixture f;
    const auto keepOrSettle = [&](int n) {
        if (explicitKeep)
            return f.history->keep(numberedPicture(n), QStringLiteral("x"), 0.5, 1);
        const int before = f.history->count();
        f.result(n);
        f.wait(1500);
        return f.history->count() > before;
    };
    QVERIFY(keepOrSettle(1));
    QVERIFY(!keepOrSettle(1));
    QVERIFY(keepOrSettle(2));
    // Only the newest counts: an older picture coming back is kept again.
    QVERIFY(keepOrSettle(1));
    QCOMPARE(f.history->count(), 3);
}

void TestPictureHistory::noPictureCancelsTheKeep()
{
    HistoryFixture f;
    f.result(1);
    f.wait(1000);
    f.history->offerLive({}, QString(), 0, 0); // an unreadable result: nothing on screen
    f.wait(5000);
    QCOMPARE(f.history->count(), 0);
}

void TestPictureHistory::oldestGoesBeyondTheCap()
{
    HistoryFixture f;
    for (int n = 0; n < PictureHistory::capacity + 2; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.5, n));
    QCOMPARE(f.history->count(), PictureHistory::capacity);
    QCOMPARE(f.history->entries().front().prompt, QString::number(PictureHistory::capacity + 1));
    QCOMPARE(f.history->entries().back().prompt, QStringLiteral("2"));
    f.history->waitForStore();
    QCOMPARE(f.files().size(), PictureHistory::capacity);

    f.open();
    QCOMPARE(f.history->count(), PictureHistory::capacity);
    QCOMPARE(f.history->entries().back().prompt, QStringLiteral("2"));
}

void TestPictureHistory::entriesSurviveARestart()
{
    HistoryFixture f;
    QVERIFY(f.history->keep(pictureBytes(Qt::red, "jpeg"), QStringLiteral("a red one"), 0.1, 11));
    QVERIFY(f.history->keep(pictureBytes(Qt::green), QStringLiteral("a green one"), 0.9, 22));
    const QList<HistoryEntry> before = f.history->entries();

    f.open();
    QCOMPARE(f.history->count(), 2);
    for (int i = 0; i < 2; ++i) {
        const HistoryEntry &entry = f.history->entries()[i];
        QCOMPARE(entry.id, before[i].id);
        QCOMPARE(entry.picture, before[i].picture);
        QCOMPARE(entry.prompt, before[i].prompt);
        QCOMPARE(entry.strength, before[i].strength);
        QCOMPARE(entry.seed, before[i].seed);
        QCOMPARE(entry.timeMs, before[i].timeMs);
        const QVariant thumbnail =
            f.history->data(f.history->index(i), PictureHistory::ThumbnailRole);
        QVERIFY(!thumbnail.value<QImage>().isNull());
    }
    // Kept after the restart: newer than everything loaded.
    QVERIFY(f.history->keep(pictureBytes(Qt::blue), QStringLiteral("a blue one"), 0.5, 33));
    QCOMPARE(f.history->entries().front().prompt, QStringLiteral("a blue one"));
    QVERIFY(f.lines.isEmpty());
}

void TestPictureHistory::damagedEntryIsSkippedOnStart()
{
    HistoryFixture f;
    for (int n = 0; n < 3; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.5, n));
    f.history->waitForStore();
    const QString middle = f.folder() + QLatin1Char('/') + f.history->entries()[1].id +
                           QLatin1String(HistoryFile::suffix);
    QFile file(middle);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek(file.size() - 8);
    file.write("XXXX");
    file.close();

    f.open();
    QCOMPARE(f.history->count(), 2);
    QCOMPARE(f.history->entries()[0].prompt, QStringLiteral("2"));
    QCOMPARE(f.history->entries()[1].prompt, QStringLiteral("0"));
    QCOMPARE(f.lines.size(), 1);
    QVERIFY(f.lines[0].startsWith(QStringLiteral("Skipping damaged history entry ")));
}

void TestPictureHistory::notAPictureIsDropped()
{
    HistoryFixture f;
    QVERIFY(f.history->keep(numberedPicture(1), QString(), 0.5, 1));
    QVERIFY(f.history->keep("<svg/>", QString(), 0.5, 1));
    QCOMPARE(f.history->count(), 2);
    f.history->waitForStore();
    QCOMPARE(f.history->count(), 1);
    QCOMPARE(f.history->entries().front().picture, numberedPicture(1));
    QCOMPARE(f.lines,
             QStringList{QStringLiteral("Error keeping picture: not a JPEG or PNG picture")});
    QCOMPARE(f.files().size(), 1);
}

void TestPictureHistory::unwritablePictureIsKeptAndWrittenLater()
{
    HistoryFixture f;
    f.history->setSaveRetryInterval(std::chrono::milliseconds(20));
    // The folder's name taken by a file: no entry can be written (the tests run as root, so
    // taking the write permission away would not stop them).
    QVERIFY(QDir(f.folder()).removeRecursively());
    QFile blocker(f.folder());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QSignalSpy errorChanged(f.history.get(), &PictureHistory::saveErrorChanged);

    QVERIFY(f.history->keep(numberedPicture(1), QStringLiteral("one"), 0.5, 1));
    QVERIFY(f.history->keep(numberedPicture(2), QStringLiteral("two"), 0.5, 2));
    QTRY_VERIFY(!f.history->saveError().isEmpty());
    // Each is marked once its own write has failed.
    QTRY_VERIFY(f.history->data(f.history->index(1), PictureHistory::UnsavedRole).toBool());
    QTRY_VERIFY(f.history->data(f.history->index(0), PictureHistory::UnsavedRole).toBool());
    QVERIFY(f.lines.first().startsWith(QStringLiteral("Error saving history entry: ")));
    // Still in the strip, and still what it was.
    QCOMPARE(f.history->count(), 2);
    QCOMPARE(f.history->pictureAt(1), numberedPicture(1));

    // Deleted while unsaved: nothing left to write, never written later.
    f.history->remove(0);
    f.history->forgetRemoval();

    QVERIFY(QFile::remove(f.folder()));
    QTRY_VERIFY(f.history->saveError().isEmpty());
    QVERIFY(!f.history->data(f.history->index(0), PictureHistory::UnsavedRole).toBool());
    // Failed and fixed: said twice on screen and once on the console, however often it was
    // tried meanwhile.
    QCOMPARE(errorChanged.count(), 2);
    QCOMPARE(f.lines.size(), 1);
    f.history->waitForStore();
    QCOMPARE(f.files().size(), 1);
    f.open();
    QCOMPARE(f.history->count(), 1);
    QCOMPARE(f.history->entries().front().prompt, QStringLiteral("one"));
}

void TestPictureHistory::chosenEntryStaysWhileResultsArrive()
{
    HistoryFixture f;
    for (int n = 0; n < 3; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.25 * n, n));
    QSignalSpy chosen(f.history.get(), &PictureHistory::chosenChanged);
    QVERIFY(f.history->showingLive());
    f.history->choose(1);
    QCOMPARE(chosen.size(), 1);
    QVERIFY(!f.history->showingLive());
    QCOMPARE(f.history->chosenPicture(), numberedPicture(1));
    QCOMPARE(f.history->chosenPrompt(), QStringLiteral("1"));
    QCOMPARE(f.history->chosenStrength(), 0.25);
    QCOMPARE(f.history->chosenSeed(), 1);

    // The loop goes on underneath: new pictures are kept, the chosen one stays on screen.
    for (int n = 10; n < 13; ++n) {
        f.result(n);
        f.wait(1500);
    }
    QCOMPARE(f.history->count(), 6);
    QCOMPARE(f.history->chosenIndex(), 4);
    QCOMPARE(f.history->chosenPicture(), numberedPicture(1));
    QVERIFY(f.history->data(f.history->index(4), PictureHistory::ChosenRole).toBool());

    f.history->showLive();
    QVERIFY(f.history->showingLive());
    QCOMPARE(f.history->chosenIndex(), -1);
    QVERIFY(f.history->chosenPicture().isEmpty());
    QVERIFY(!f.history->data(f.history->index(4), PictureHistory::ChosenRole).toBool());
}

void TestPictureHistory::steppingThroughTheHistory()
{
    HistoryFixture f;
    f.history->chooseOlder();
    QVERIFY(f.history->showingLive()); // nothing to step to
    for (int n = 0; n < 3; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.5, n));

    const QList<int> olders = {0, 1, 2, 2};
    for (const int expected : olders) {
        f.history->chooseOlder();
        QCOMPARE(f.history->chosenIndex(), expected);
    }
    const QList<int> newers = {1, 0, -1, -1};
    for (const int expected : newers) {
        f.history->chooseNewer();
        QCOMPARE(f.history->chosenIndex(), expected);
    }
}

// A QML binding hears the change before any C++ slot: the picture must never be the one
// chosen before. Until the new one is decoded (off the GUI thread) the entry's thumbnail
// stands in.
void TestPictureHistory::qmlSeesEveryChosenPicture()
{
    HistoryFixture f;
    for (int n = 0; n < 3; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.5, n));
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml\n"
                      "QtObject { required property QtObject history; "
                      "readonly property var picture: history.chosenImage }",
                      QUrl());
    std::unique_ptr<QObject> view(
        component.createWithInitialProperties({{"history", QVariant::fromValue(f.history.get())}}));
    QVERIFY2(view, qPrintable(component.errorString()));
    const auto shown = [&] {
        return view->property("picture").value<QImage>();
    };

    // Newest first: entry 0 holds picture 2.
    QImage before;
    for (const int index : {0, 2, 1}) {
        f.history->choose(index);
        QCOMPARE(shown(), f.history->entries()[index].thumbnail);
        QVERIFY(before.isNull() || shown() != before);
        before = *decodePicture(numberedPicture(2 - index));
        QTRY_COMPARE(shown(), before);
    }
    f.history->remove(f.history->chosenIndex());
    QVERIFY(!f.history->showingLive());
    QTRY_VERIFY(!shown().isNull() && shown() != before);
    QCOMPARE(shown(), f.history->chosenImage());
    f.history->showLive();
    QVERIFY(shown().isNull());
}

// Choosing returns at once with the thumbnail; the picture follows from the store's worker,
// decoded for the square it is shown in, and again larger when the square grows.
void TestPictureHistory::choosingDecodesOffTheGuiThread()
{
    HistoryFixture f;
    f.history->setPictureSide(600);
    QVERIFY(f.history->keep(pictureBytes(Qt::darkRed, "jpeg", 2048), QString(), 0.5, 1));
    f.history->waitForStore();
    QSignalSpy imageChanged(f.history.get(), &PictureHistory::chosenImageChanged);
    f.history->choose(0);
    QCOMPARE(imageChanged.size(), 1);
    QCOMPARE(f.history->chosenImage().size(),
             QSize(HistoryStore::thumbnailSide, HistoryStore::thumbnailSide));
    QTRY_COMPARE(f.history->chosenImage().size(), QSize(1024, 1024)); // 4/8 covers 600
    f.history->setPictureSide(1500);
    QTRY_COMPARE(f.history->chosenImage().size(), QSize(2048, 2048));
    QCOMPARE(f.history->chosenImage().pixelColor(1000, 1000), QColor(Qt::darkRed));
    QVERIFY(f.lines.isEmpty());
}

void TestPictureHistory::pictureOverTheBudgetIsNeverShown()
{
    HistoryFixture f;
    QVERIFY(f.history->keep(hostile::scanBomb(1024, 3000), QString(), 0.5, 1));
    f.history->choose(0);
    QVERIFY(f.history->chosenImage().isNull());
    f.history->waitForStore();
    QCOMPARE(f.history->count(), 0);
    QVERIFY(f.history->showingLive());
    QVERIFY(f.history->chosenImage().isNull());
    QCOMPARE(f.lines, QStringList{QStringLiteral(
                          "Error keeping picture: the picture has more than 100 scans")});
    QVERIFY(f.files().isEmpty());
}

void TestPictureHistory::deletingTheChosenShowsItsNeighbour()
{
    HistoryFixture f;
    for (int n = 0; n < 3; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.5, n));
    f.history->choose(2); // the oldest
    f.history->remove(2);
    QCOMPARE(f.history->chosenPrompt(), QStringLiteral("1"));
    f.history->remove(0);
    QCOMPARE(f.history->chosenPrompt(), QStringLiteral("1"));
    f.history->remove(0);
    QVERIFY(f.history->showingLive());
    QCOMPARE(f.history->count(), 0);
    f.history->waitForStore();
    QVERIFY(f.files().isEmpty());

    // Only the last delete comes back.
    f.history->undoRemoval();
    QCOMPARE(f.history->count(), 1);
    QCOMPARE(f.history->entries().front().prompt, QStringLiteral("1"));
}

void TestPictureHistory::clearIsUndoneInOneStep()
{
    HistoryFixture f;
    for (int n = 0; n < 4; ++n)
        QVERIFY(f.history->keep(numberedPicture(n), QString::number(n), 0.5, n));
    const QList<HistoryEntry> before = f.history->entries();
    f.history->choose(1);

    f.history->clear();
    QCOMPARE(f.history->count(), 0);
    QVERIFY(f.history->showingLive());
    QCOMPARE(f.history->removedCount(), 4);
    f.history->waitForStore();
    QVERIFY(f.files().isEmpty());

    // A picture kept meanwhile stays, newest; the cleared ones return behind it.
    QVERIFY(f.history->keep(numberedPicture(9), QStringLiteral("9"), 0.5, 9));
    f.history->undoRemoval();
    QCOMPARE(f.history->removedCount(), 0);
    QCOMPARE(f.history->count(), 5);
    QCOMPARE(f.history->entries().front().prompt, QStringLiteral("9"));
    for (int i = 0; i < 4; ++i)
        QCOMPARE(f.history->entries()[i + 1].id, before[i].id);
    f.history->waitForStore();
    QCOMPARE(f.files().size(), 5);
    f.open();
    QCOMPARE(f.history->count(), 5);

    f.history->clear();
    f.history->forgetRemoval();
    f.history->undoRemoval();
    QCOMPARE(f.history->count(), 0);
}

void TestPictureHistory::copyPutsThePictureOnTheClipboard()
{
    HistoryFixture f;
    const QByteArray png = pictureBytes(Qt::magenta, "png", 40);
    QVERIFY(f.history->keep(png, QString(), 0.5, 1));
    QVERIFY(!f.history->copyToClipboard(5));
    QVERIFY(f.history->copyToClipboard(0));
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QCOMPARE(mime->data(QStringLiteral("image/png")), png);
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    QCOMPARE(image.size(), QSize(40, 40));
    QCOMPARE(image.pixelColor(20, 20), QColor(Qt::magenta));
}

QTEST_MAIN(TestPictureHistory)
#include "tst_picturehistory.moc"

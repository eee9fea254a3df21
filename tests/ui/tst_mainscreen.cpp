#include "canvasview.h"
#include "ideas.h"
#include "localservice.h"
#include "mainscreen.h"
#include "rawserver.h"
#include "userdefaults.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {
Drawing strokes(int count, float x = 5)
{
    Drawing drawing;
    for (int i = 0; i < count; ++i) {
        Stroke stroke;
        const float at = x + float(i) * 7;
        stroke.points = {StrokePoint{at, 10, 1, 0}, StrokePoint{at + 20, 40, 1, 16}};
        drawing.strokes.append(stroke);
    }
    return drawing;
}

// The k-th answer of the scripted service: a picture 8 + k pixels wide, so a picture on
// screen or in the history tells which request it answered.
QByteArray answerFrame(qsizetype k)
{
    QImage image(8 + int(k), 8, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const std::string url = "data:image/png;base64," + png.toBase64().toStdString();
    return QByteArray::fromStdString(
        json{{"images", json::array({{{"url", url}, {"width", 8 + k}, {"height", 8}}})}}.dump());
}

qsizetype answerIndex(const QByteArray &picture)
{
    return QImage::fromData(picture).width() - 8;
}

struct Made
{
    QString prompt;
    double strength;
    qint64 seed;
    bool operator==(const Made &) const = default;
};

Made madeBy(const QByteArray &frame)
{
    const json sent = json::parse(frame.toStdString());
    return {QString::fromStdString(sent.at("prompt").get<std::string>()),
            sent.at("strength").get<double>(), sent.at("seed").get<qint64>()};
}

char *describe(const Made &made)
{
    return qstrdup(qPrintable(
        QStringLiteral("%1 / %2 / %3").arg(made.prompt).arg(made.strength).arg(made.seed)));
}
} // namespace

namespace QTest {
template <> inline char *toString(const Made &made)
{
    return describe(made);
}
} // namespace QTest

// The screen's reactions: which changes offer a snapshot to the live session, with what, and
// what the pictures that come back are captioned and kept with.
class TestMainScreen : public QObject
{
    Q_OBJECT

    QTemporaryDir m_history;
    std::unique_ptr<MainScreen> m_screen;

    MainScreen::Setup setupFor(const QString &base = {})
    {
        MainScreen::Setup setup;
        setup.history.folder = m_history.path();
        setup.history.settleDelay = 1ms;
        if (base.isEmpty())
            return setup; // no key: nothing is ever sent
        setup.live.fetchKey = [](auto done, auto) {
            done(QStringLiteral("local-dev-key"));
        };
        setup.live.endpoints.restBase = QUrl(base);
        setup.live.endpoints.realtimeBase = QUrl(QString(base).replace("http:", "ws:"));
        static int sessions = 0;
        setup.live.connectionKey = QStringLiteral("screen-%1").arg(++sessions);
        setup.live.realtime.firstRetryDelay = 50ms;
        return setup;
    }
    void makeScreen(const QString &base = {})
    {
        m_screen.reset();
        m_screen = std::make_unique<MainScreen>(setupFor(base));
        m_screen->viewModel()->canvasView()->setSize(QSizeF(64, 64));
    }

    // The local service in this process, keeping the request frames it receives.
    static std::unique_ptr<LocalService> localService()
    {
        ServiceOptions options;
        options.framesKept = 8;
        auto service = std::make_unique<LocalService>(options);
        return service->listen() ? std::move(service) : nullptr;
    }

    // Waits for the snapshot, which is encoded off the GUI thread.
    void snapshotOf(const Drawing &drawing)
    {
        QSignalSpy landed(m_screen->viewModel(), &DrawingCanvasViewModel::drawingDataChanged);
        m_screen->viewModel()->canvasView()->setDrawing(drawing);
        m_screen->viewModel()->updateDrawingData();
        QVERIFY(landed.wait());
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(m_history.isValid());
    }
    void init()
    {
        QFile::remove(DrawingCanvasViewModel::drawingFilePath());
        // A file in a folder's place, left by a failed storage test.
        QFile::remove(QFileInfo(DrawingCanvasViewModel::drawingFilePath()).path());
        QFile::remove(m_history.path());
        QDir(m_history.path()).removeRecursively();
        UserDefaults::setPrompt(QStringLiteral("Moon on a sea"));
        UserDefaults::setStrength(0.73);
        makeScreen();
    }
    void cleanup() { m_screen.reset(); }

    void drawingObserver()
    {
        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        snapshotOf(strokes(1));
        QCOMPARE(offered.count(), 1);
        // Byte-identical snapshot: the model still announces it, the screen sends nothing.
        QSignalSpy announced(m_screen->viewModel(), &DrawingCanvasViewModel::drawingDataChanged);
        snapshotOf(strokes(1));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(offered.count(), 1);
        snapshotOf(strokes(1, 30));
        QCOMPARE(offered.count(), 2);
        QCOMPARE(offered.last().first().toBool(), true);
    }

    // The stored drawing's bytes stand in drawingData until the first snapshot: they are
    // never sent, neither at start nor when the description changes; the first snapshot is.
    void drawingFileIsNeverSentAsAPicture()
    {
        snapshotOf(strokes(1)); // writes the drawing file
        m_screen->viewModel()->waitForSaves();
        const auto service = localService();
        QVERIFY(service);
        makeScreen(service->baseUrl());
        QVERIFY(m_screen->viewModel()->holdsStoredDrawing());
        QTRY_VERIFY(m_screen->liveImage()->isConnected());
        m_screen->setSheetOpen(true);
        m_screen->setPrompt(QStringLiteral("while the drawing is restored"));

        snapshotOf(strokes(2));
        QTRY_COMPARE(service->requestsAnswered(), 1);
        QCOMPARE(service->receivedFrames().size(), 1);
        const std::string url =
            json::parse(service->receivedFrames().first().toStdString()).at("image_url");
        QVERIFY(url.starts_with("data:image/jpeg;base64,/9j/")); // FF D8 FF
        m_screen.reset();
    }

    void descriptionObserver_data()
    {
        QTest::addColumn<bool>("sheetOpen");
        QTest::addColumn<QStringList>("edits");
        QTest::addColumn<int>("offers");
        QTest::newRow("typing cat into an empty field")
            << true << QStringList{"", "c", "ca", "cat"} << 3;
        QTest::newRow("the value present when the sheet opens")
            << true << QStringList{"Moon on a sea"} << 0;
        QTest::newRow("an equal idea")
            << true << QStringList{"Penguins on ice", "Penguins on ice"} << 1;
        QTest::newRow("sheet closed") << false << QStringList{"a", "b"} << 0;
    }
    void descriptionObserver()
    {
        QFETCH(bool, sheetOpen);
        QFETCH(QStringList, edits);
        QFETCH(int, offers);
        snapshotOf(strokes(1));
        m_screen->setSheetOpen(sheetOpen);
        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        if (edits.first().isEmpty()) {
            m_screen->setPrompt(QString());
            offered.clear();
            edits.removeFirst();
            offers = int(edits.size());
        }
        for (const QString &text : edits)
            m_screen->setPrompt(text);
        QCOMPARE(offered.count(), offers);
        QCOMPARE(UserDefaults::prompt(), edits.last());
    }

    void balanceSendsNothing()
    {
        snapshotOf(strokes(1));
        m_screen->setSheetOpen(true);
        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        m_screen->setStrength(0.2);
        m_screen->setStrength(0.9);
        QCOMPARE(offered.count(), 0);
        QCOMPARE(UserDefaults::strength(), 0.9);
    }

    // Scripts of what the user does and how the service answers, against a scripted service
    // that answers in order, each answer a picture that tells which request it answered.
    // For every picture shown and every picture kept in the history, the caption and the
    // entry are the description, balance and seed of the request that made it; the last
    // picture is the last change's.
    // Steps: "draw N" (N strokes), "prompt X" (an edit in the open controls sheet), "idea",
    // "strength X", "variation", "hold" (the service stops answering), "release" (it answers
    // what it holds, and goes on answering), "frames N" (wait for N requests at the service),
    // "vanish" (the service's end of the socket dies).
    void captions_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::newRow("a burst of strokes")
            << QStringList{"draw 1",       "draw 2", "strength 0.4", "draw 3", "draw 4",
                           "strength 0.9", "draw 5", "draw 6",       "draw 7"};
        QTest::newRow("typing while requests are unanswered") << QStringList{
            "draw 1",          "frames 1",           "hold",         "prompt a", "frames 2",
            "prompt a r",      "prompt a re",        "prompt a red", "frames 3", "prompt a red h",
            "prompt a red ho", "prompt a red house", "release"};
        QTest::newRow("a reconnect between send and answer")
            << QStringList{"hold", "draw 1", "frames 1", "vanish", "release", "frames 2", "draw 2"};
        QTest::newRow("Get idea") << QStringList{"draw 1",   "frames 1",     "idea",
                                                 "frames 2", "strength 0.1", "draw 2"};
        QTest::newRow("a variation")
            << QStringList{"draw 1", "frames 1", "variation", "frames 2", "draw 2"};
    }
    void captions()
    {
        QFETCH(QStringList, script);
        RawServer server;
        bool answering = true;
        QList<qsizetype> held;
        server.textFrameObserver = [&](const QByteArray &) {
            const qsizetype k = server.textFrames.size(); // this frame's index
            if (answering)
                server.sendText(answerFrame(k));
            else
                held.append(k);
        };
        makeScreen(server.baseUrl());
        m_screen->setSheetOpen(true);
        LiveImage *live = m_screen->liveImage();
        QTRY_VERIFY(live->isConnected());

        QList<std::pair<qsizetype, Made>> shown; // answer index, caption
        connect(m_screen.get(), &MainScreen::pictureChanged, this, [&] {
            shown.append(
                {answerIndex(live->currentImageBytes()),
                 {m_screen->captionPrompt(), m_screen->captionStrength(), live->caption().seed}});
        });

        Made last;
        for (const QString &step : std::as_const(script)) {
            const QString argument = step.section(' ', 1);
            if (step.startsWith(u"draw ")) {
                snapshotOf(strokes(argument.toInt()));
            } else if (step.startsWith(u"prompt ")) {
                m_screen->setPrompt(argument);
            } else if (step == u"idea") {
                m_screen->setPrompt(Ideas::all().at(7));
            } else if (step.startsWith(u"strength ")) {
                m_screen->setStrength(argument.toDouble()); // travels with the next change
            } else if (step == u"variation") {
                m_screen->newVariation();
            } else if (step == u"hold") {
                answering = false;
            } else if (step == u"release") {
                answering = true;
                for (const qsizetype k : std::exchange(held, {}))
                    server.sendText(answerFrame(k));
            } else if (step.startsWith(u"frames ")) {
                QTRY_COMPARE(server.textFrames.size(), argument.toInt());
            } else if (step == u"vanish") {
                server.vanish();
                held.clear(); // those requests are gone with the socket
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
            if (!step.startsWith(u"frames") && step != u"hold" && step != u"release" &&
                step != u"vanish" && !step.startsWith(u"strength"))
                last = {m_screen->prompt(), m_screen->strength(), live->seed()};
        }

        // The last change goes out, and its picture is the one on screen, and kept.
        QTRY_VERIFY(!shown.isEmpty() && shown.last().second == last);
        QTRY_VERIFY(!m_screen->history()->entries().isEmpty() &&
                    m_screen->history()->entries().front().picture == live->currentImageBytes());
        const QList<QByteArray> frames = server.textFrames;
        for (const auto &[k, caption] : std::as_const(shown)) {
            QVERIFY(k >= 0 && k < frames.size());
            QCOMPARE(caption, madeBy(frames.at(k)));
        }
        for (const HistoryEntry &entry : m_screen->history()->entries()) {
            const qsizetype k = answerIndex(entry.picture);
            QVERIFY(k >= 0 && k < frames.size());
            QCOMPARE((Made{entry.prompt, entry.strength, entry.seed}), madeBy(frames.at(k)));
        }
        QVERIFY(!live->awaitingAnswer()); // nothing is left without an answer
        m_screen.reset();
    }

    // A picture made from an empty canvas (after Clear) is shown, never kept.
    void blankPictureIsShownNotKept()
    {
        const auto service = localService();
        QVERIFY(service);
        makeScreen(service->baseUrl());
        QTRY_VERIFY(m_screen->liveImage()->isConnected());
        QSignalSpy kept(m_screen->history(), &PictureHistory::kept);
        snapshotOf(strokes(2));
        QVERIFY(kept.wait());
        m_screen->clear();
        m_screen->viewModel()->updateDrawingData();
        QTRY_VERIFY(m_screen->liveImage()->caption().blank);
        const QByteArray blank = m_screen->liveImage()->currentImageBytes();
        m_screen->keepCurrentImage(); // "Download Image" keeps the picture too, but not this
        snapshotOf(strokes(1));       // the next picture settles and is kept
        QVERIFY(kept.wait());
        QCOMPARE(m_screen->history()->count(), 2);
        for (const HistoryEntry &entry : m_screen->history()->entries())
            QVERIFY(entry.picture != blank);
        m_screen.reset();
    }

    // Against the local service: a variation sends the drawing once more with another seed,
    // and Reset goes back to the fixed one.
    void variationAndReset()
    {
        const auto service = localService();
        QVERIFY(service);
        makeScreen(service->baseUrl());
        LiveImage *live = m_screen->liveImage();
        QTRY_VERIFY(live->isConnected());

        const auto seedOf = [&](int frame) {
            return json::parse(service->receivedFrames().at(frame).toStdString())
                .at("seed")
                .get<qint64>();
        };
        snapshotOf(strokes(1));
        QTRY_COMPARE(service->receivedFrames().size(), 1);
        QCOMPARE(seedOf(0), LcmInput::kSeed);
        QTRY_VERIFY(live->hasCurrentImage());

        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        m_screen->newVariation();
        const qint64 variation = live->seed();
        QVERIFY(variation != LcmInput::kSeed);
        QCOMPARE(offered.count(), 1);
        QTRY_COMPARE(service->receivedFrames().size(), 2);
        QCOMPARE(seedOf(1), variation);
        const auto imageOf = [&](int frame) {
            return json::parse(service->receivedFrames().at(frame).toStdString()).at("image_url");
        };
        QCOMPARE(imageOf(1), imageOf(0));
        QTRY_COMPARE(live->caption().seed, variation);

        // The picture made with it is kept with its seed, so it can be made again.
        m_screen->keepCurrentImage();
        QCOMPARE(m_screen->history()->entries().front().seed, variation);

        m_screen->resetSeed();
        QCOMPARE(live->seed(), LcmInput::kSeed);
        QTRY_COMPARE(service->receivedFrames().size(), 3);
        QCOMPARE(seedOf(2), LcmInput::kSeed);
        m_screen->resetSeed(); // already there: nothing to send
        QCOMPARE(offered.count(), 2);
        m_screen.reset();
    }

    // A read-only disk: each thing that could not be written says so on screen, with its
    // reason, until it has been written; nothing is lost meanwhile.
    void storageNoticeSaysWhatIsNotWritten()
    {
        // The data folder's and the history folder's names taken by files (the tests run as
        // root, which file permissions would not stop).
        const QString data = QFileInfo(DrawingCanvasViewModel::drawingFilePath()).path();
        QVERIFY(QDir(data).removeRecursively());
        QVERIFY(QDir(m_history.path()).removeRecursively());
        for (const QString &path : {data, m_history.path()}) {
            QFile blocker(path);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        makeScreen();
        m_screen->viewModel()->setSaveRetryInterval(20ms);
        m_screen->history()->setSaveRetryInterval(20ms);
        QCOMPARE(m_screen->storageNotice(), QString());

        snapshotOf(strokes(2));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        QVERIFY(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        QVERIFY(m_screen->history()->keep(png, QStringLiteral("kept"), 0.5, 1));
        QTRY_COMPARE(m_screen->storageNotice().count(QLatin1Char('\n')), 1);
        const QStringList lines = m_screen->storageNotice().split(QLatin1Char('\n'));
        QVERIFY2(lines[0].startsWith(QStringLiteral("The drawing could not be saved: ")) &&
                     lines[0].contains(data),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("A kept picture could not be saved: ")),
                 qPrintable(lines[1]));

        // A failed settings write shows too, and goes on its own.
        emit UserDefaults::notifier()->writeFailed(QStringLiteral("No space left on device"));
        QTRY_VERIFY(m_screen->storageNotice().endsWith(
            QStringLiteral("A setting could not be saved: No space left on device.")));
        m_screen->dismissSettingsNotice();

        // Writable again: written without being asked, and the notice goes.
        QVERIFY(QFile::remove(data));
        QVERIFY(QFile::remove(m_history.path()));
        QTRY_COMPARE(m_screen->storageNotice(), QString());
        QVERIFY(Drawing::fromData(
                    [&] {
                        QFile file(DrawingCanvasViewModel::drawingFilePath());
                        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    }()) == strokes(2));
        QCOMPARE(QDir(m_history.path()).entryList(QDir::Files).size(), 1);
        m_screen.reset();
    }
};

QTEST_MAIN(TestMainScreen)
#include "tst_mainscreen.moc"

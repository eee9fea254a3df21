#include "canvasview.h"
#include "historystore.h"
#include "localservice.h"
#include "mainscreen.h"
#include "userdefaults.h"

#include <QSignalSpy>
#include <QtTest>
#include <nlohmann/json.hpp>

namespace {
Drawing oneStroke(float x)
{
    Stroke stroke;
    stroke.points = {StrokePoint{x, 10, 1, 0}, StrokePoint{x + 20, 40, 1, 16}};
    Drawing drawing;
    drawing.strokes = {stroke};
    return drawing;
}
} // namespace

// The screen's reactions: which changes offer a snapshot to the live session.
class TestMainScreen : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainScreen> m_screen;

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
        MainScreen::setLiveImageSetupFactory([] { return LiveImage::Setup{}; }); // no key
    }
    void init()
    {
        QFile::remove(DrawingCanvasViewModel::documentsDirectory() + "/Sketchmind.drawing");
        QDir(HistoryStore::defaultFolder()).removeRecursively();
        UserDefaults::setPrompt(QStringLiteral("Moon on a sea"));
        m_screen = std::make_unique<MainScreen>();
        m_screen->viewModel()->canvasView()->setSize(QSizeF(64, 64));
    }
    void cleanup() { m_screen.reset(); }

    void drawingObserver()
    {
        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        snapshotOf(oneStroke(5));
        QCOMPARE(offered.count(), 1);
        // Byte-identical snapshot: the model still announces it, the screen sends nothing.
        QSignalSpy announced(m_screen->viewModel(), &DrawingCanvasViewModel::drawingDataChanged);
        snapshotOf(oneStroke(5));
        QCOMPARE(announced.count(), 1);
        QCOMPARE(offered.count(), 1);
        snapshotOf(oneStroke(30));
        QCOMPARE(offered.count(), 2);
        QCOMPARE(offered.last().first().toBool(), true);
    }

    void storedDrawingPresentAtInstallIsNotSent()
    {
        snapshotOf(oneStroke(5)); // writes the drawing file
        m_screen.reset();
        m_screen = std::make_unique<MainScreen>();
        QVERIFY(m_screen->viewModel()->hasDrawingData()); // the stored drawing's bytes
        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        QTest::qWait(50);
        QCOMPARE(offered.count(), 0);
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
        snapshotOf(oneStroke(5));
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
        snapshotOf(oneStroke(5));
        m_screen->setSheetOpen(true);
        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        m_screen->setStrength(0.2);
        m_screen->setStrength(0.9);
        QCOMPARE(offered.count(), 0);
        QCOMPARE(UserDefaults::strength(), 0.9);
    }

    // Against the local service: a variation sends the drawing once more with another seed,
    // and Reset goes back to the fixed one.
    void variationAndReset()
    {
        ServiceOptions options;
        options.framesKept = 8;
        LocalService service{options};
        QVERIFY(service.listen());
        MainScreen::setLiveImageSetupFactory([&service] {
            LiveImage::Setup setup;
            setup.fetchKey = [key = service.options().key](auto done, auto) {
                done(key);
            };
            setup.endpoints.restBase = QUrl(service.baseUrl());
            setup.endpoints.realtimeBase = QUrl(service.baseUrl().replace("http:", "ws:"));
            setup.connectionKey = QStringLiteral("variation");
            return setup;
        });
        m_screen = std::make_unique<MainScreen>();
        m_screen->viewModel()->canvasView()->setSize(QSizeF(64, 64));
        MainScreen::setLiveImageSetupFactory([] { return LiveImage::Setup{}; });
        LiveImage *live = m_screen->liveImage();
        QTRY_VERIFY(live->isConnected());

        const auto seedOf = [&](int frame) {
            return nlohmann::json::parse(service.receivedFrames().at(frame).toStdString())
                .at("seed")
                .get<qint64>();
        };
        snapshotOf(oneStroke(5));
        QTRY_COMPARE(service.receivedFrames().size(), 1);
        QCOMPARE(seedOf(0), LcmInput::kSeed);
        QTRY_VERIFY(live->hasCurrentImage());

        QSignalSpy offered(m_screen.get(), &MainScreen::snapshotOffered);
        m_screen->newVariation();
        const qint64 variation = live->seed();
        QVERIFY(variation != LcmInput::kSeed);
        QCOMPARE(offered.count(), 1);
        QTRY_COMPARE(service.receivedFrames().size(), 2);
        QCOMPARE(seedOf(1), variation);
        const auto imageOf = [&](int frame) {
            return nlohmann::json::parse(service.receivedFrames().at(frame).toStdString())
                .at("image_url");
        };
        QCOMPARE(imageOf(1), imageOf(0));
        QTRY_COMPARE(service.requestsAnswered(), 2);

        // The picture made with it is kept with its seed, so it can be made again.
        QTRY_COMPARE(live->currentImageBytes().isEmpty(), false);
        m_screen->keepCurrentImage();
        QCOMPARE(m_screen->history()->count(), 1);
        QCOMPARE(m_screen->history()->entries().front().seed, variation);

        m_screen->resetSeed();
        QCOMPARE(live->seed(), LcmInput::kSeed);
        QTRY_COMPARE(service.receivedFrames().size(), 3);
        QCOMPARE(seedOf(2), LcmInput::kSeed);
        m_screen->resetSeed(); // already there: nothing to send
        QTest::qWait(300);
        QCOMPARE(service.receivedFrames().size(), 3);
        QCOMPARE(offered.count(), 2);
        m_screen.reset();
    }
};

QTEST_MAIN(TestMainScreen)
#include "tst_mainscreen.moc"

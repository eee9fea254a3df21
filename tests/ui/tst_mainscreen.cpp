#include "canvasview.h"
#include "mainscreen.h"
#include "userdefaults.h"

#include <QSignalSpy>
#include <QtTest>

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
};

QTEST_MAIN(TestMainScreen)
#include "tst_mainscreen.moc"

#include "userdefaults.h"
#include "windowplacement.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

namespace {

bool isPortraitArrangement(const QRect &window)
{
    // The screen's content area is inset 12 at each side, 12 at the top and 10 at the bottom.
    return window.width() - 24 <= window.height() - 22;
}

// A window placed and shown as the application does it: from the stored placement, if any.
struct PlacedWindow
{
    explicit PlacedWindow(const QSize &minimum)
    {
        window.setMinimumSize(minimum);
        placement.setWindow(&window);
        placement.restoreAndShow();
    }

    QWindow window;
    WindowPlacement placement;
};

} // namespace

class TestWindowPlacement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void firstGeometryFitsTheAvailableArea_data();
    void firstGeometryFitsTheAvailableArea();
    void clamped_data();
    void clamped();
    void storedPlacementReadsBackWhole_data();
    void storedPlacementReadsBackWhole();
    void restoreAndShow_data();
    void restoreAndShow();
    void closeSavesAndNextShowRestores_data();
    void closeSavesAndNextShowRestores();
    void fullScreenTogglesBackToWhereItCameFrom();

private:
    QTemporaryDir m_config;
    const QSize m_minimum{360, 440};
};

void TestWindowPlacement::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QVERIFY(UserDefaults::fileName().startsWith(m_config.path()));
}

void TestWindowPlacement::init()
{
    UserDefaults::reload();
    QFile::remove(UserDefaults::fileName());
}

void TestWindowPlacement::firstGeometryFitsTheAvailableArea_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<bool>("portrait");

    QTest::newRow("portrait 800x1200") << QRect(0, 0, 800, 1200) << true;
    QTest::newRow("landscape 1280x900") << QRect(0, 0, 1280, 900) << false;
    QTest::newRow("landscape 1920x1080 under a panel") << QRect(0, 32, 1920, 1048) << false;
    QTest::newRow("square 1000x1000") << QRect(0, 0, 1000, 1000) << true;
    QTest::newRow("barely landscape 1001x1000") << QRect(0, 0, 1001, 1000) << false;
    QTest::newRow("second screen to the right") << QRect(1920, 0, 1080, 1920) << true;
    QTest::newRow("small 640x480") << QRect(0, 0, 640, 480) << false;
}

void TestWindowPlacement::firstGeometryFitsTheAvailableArea()
{
    QFETCH(QRect, available);
    QFETCH(bool, portrait);

    const QRect window = WindowPlacement::firstGeometry(available, m_minimum);
    QVERIFY2(available.contains(window), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(window.x())
                                                        .arg(window.y())
                                                        .arg(window.width())
                                                        .arg(window.height())));
    QCOMPARE(isPortraitArrangement(window), portrait);
    QVERIFY(window.width() >= m_minimum.width());
    QVERIFY(window.height() >= m_minimum.height());
    // Centred, and using most of the area along its shorter side.
    QVERIFY(qAbs(window.center().x() - available.center().x()) <= 1);
    QVERIFY(qAbs(window.center().y() - available.center().y()) <= 1);
    if (portrait)
        QVERIFY(window.width() >= available.width() * 0.8);
    else
        QVERIFY(window.height() >= available.height() * 0.8);
}

void TestWindowPlacement::clamped_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("expected");

    const QRect fullHd(0, 0, 1920, 1080);
    QTest::newRow("inside stays") << QRect(100, 80, 900, 700) << fullHd << QRect(100, 80, 900, 700);
    QTest::newRow("off the right edge moves in")
        << QRect(1500, 80, 900, 700) << fullHd << QRect(1020, 80, 900, 700);
    QTest::newRow("above the top moves down")
        << QRect(100, -300, 900, 700) << fullHd << QRect(100, 0, 900, 700);
    QTest::newRow("screen that shrank: smaller and inside")
        << QRect(200, 100, 1800, 1000) << QRect(0, 0, 1280, 800) << QRect(0, 0, 1280, 800);
    QTest::newRow("a screen that is gone: back onto this one")
        << QRect(3000, 200, 900, 700) << fullHd << QRect(1020, 200, 900, 700);
    QTest::newRow("below the minimum grows to it")
        << QRect(100, 100, 100, 50) << fullHd << QRect(100, 100, 360, 440);
    QTest::newRow("area under a panel")
        << QRect(0, 0, 800, 600) << QRect(0, 32, 1920, 1048) << QRect(0, 32, 800, 600);
    QTest::newRow("area smaller than the minimum: top left on it")
        << QRect(50, 50, 800, 600) << QRect(0, 0, 320, 400) << QRect(0, 0, 360, 440);
}

void TestWindowPlacement::clamped()
{
    QFETCH(QRect, saved);
    QFETCH(QRect, available);
    QFETCH(QRect, expected);
    QCOMPARE(WindowPlacement::clamped(saved, available, m_minimum), expected);
}

void TestWindowPlacement::storedPlacementReadsBackWhole_data()
{
    QTest::addColumn<QVariant>("geometry");
    QTest::addColumn<QVariant>("maximized");
    QTest::addColumn<bool>("valid");

    QTest::newRow("whole") << QVariant(QRect(10, 20, 800, 600)) << QVariant(true) << true;
    QTest::newRow("no maximised flag") << QVariant(QRect(10, 20, 800, 600)) << QVariant() << true;
    QTest::newRow("nothing stored") << QVariant() << QVariant() << false;
    QTest::newRow("hand-edited text")
        << QVariant(QStringLiteral("big")) << QVariant(false) << false;
    QTest::newRow("empty rectangle") << QVariant(QRect(10, 20, 0, 600)) << QVariant(false) << false;
}

void TestWindowPlacement::storedPlacementReadsBackWhole()
{
    QFETCH(QVariant, geometry);
    QFETCH(QVariant, maximized);
    QFETCH(bool, valid);

    if (geometry.isValid())
        QVERIFY(UserDefaults::setValue(QStringLiteral("window/geometry"), geometry));
    if (maximized.isValid())
        QVERIFY(UserDefaults::setValue(QStringLiteral("window/maximized"), maximized));
    const std::optional<WindowPlacement::Placement> stored = WindowPlacement::stored();
    QCOMPARE(stored.has_value(), valid);
    if (valid) {
        QCOMPARE(stored->geometry, geometry.toRect());
        QCOMPARE(stored->maximized, maximized.isValid() && maximized.toBool());
    }
}

void TestWindowPlacement::restoreAndShow_data()
{
    QTest::addColumn<QRect>("stored"); // null: nothing stored
    QTest::addColumn<bool>("exact");   // the window at exactly `expected`, or only inside the area
    QTest::addColumn<QRect>("expected");

    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QTest::newRow("nothing stored: first geometry of the screen")
        << QRect() << true << WindowPlacement::firstGeometry(available, m_minimum);
    QTest::newRow("stored far off the screen's area: onto it, same size")
        << QRect(available.right() - 100, 50, 700, 520) << false << QRect(0, 0, 700, 520);
}

void TestWindowPlacement::restoreAndShow()
{
    QFETCH(QRect, stored);
    QFETCH(bool, exact);
    QFETCH(QRect, expected);

    if (!stored.isNull())
        QVERIFY(WindowPlacement::store({stored, false}));
    PlacedWindow placed(m_minimum);
    QVERIFY(QTest::qWaitForWindowExposed(&placed.window));

    if (exact) {
        QCOMPARE(placed.window.geometry(), expected);
    } else {
        QVERIFY(placed.window.screen()->availableGeometry().contains(placed.window.geometry()));
        QCOMPARE(placed.window.size(), expected.size());
    }
    QCOMPARE(placed.window.windowStates(), Qt::WindowNoState);
}

void TestWindowPlacement::closeSavesAndNextShowRestores_data()
{
    QTest::addColumn<QRect>("stored");  // null: nothing stored
    QTest::addColumn<QRect>("moveTo");  // null: not moved
    QTest::addColumn<bool>("maximise"); // then closed after long enough to settle
    QTest::addColumn<QRect>("expectedNormal");
    QTest::addColumn<bool>("expectedMaximized");

    const QRect moved(40, 30, 700, 520);
    const QRect normal(60, 40, 720, 560);
    // Closed at once, before the new geometry has settled: it is the one saved.
    QTest::newRow("moved, closed at once") << QRect() << moved << false << moved << false;
    // Maximised for long enough that its size could be (wrongly) taken as the normal one.
    QTest::newRow("maximised: back maximised with its normal geometry")
        << normal << QRect() << true << normal << true;
}

void TestWindowPlacement::closeSavesAndNextShowRestores()
{
    QFETCH(QRect, stored);
    QFETCH(QRect, moveTo);
    QFETCH(bool, maximise);
    QFETCH(QRect, expectedNormal);
    QFETCH(bool, expectedMaximized);
    const WindowPlacement::Placement expected{expectedNormal, expectedMaximized};
    const Qt::WindowStates expectedStates =
        expectedMaximized ? Qt::WindowMaximized : Qt::WindowNoState;

    if (!stored.isNull())
        QVERIFY(WindowPlacement::store({stored, false}));
    {
        PlacedWindow placed(m_minimum);
        QVERIFY(QTest::qWaitForWindowExposed(&placed.window));
        if (!moveTo.isNull()) {
            placed.window.setGeometry(moveTo);
            QTRY_COMPARE(placed.window.geometry(), moveTo);
        }
        if (maximise) {
            placed.window.showMaximized();
            QTRY_COMPARE(placed.window.windowStates(), Qt::WindowMaximized);
            // A geometry reported meanwhile has settled (or been dropped).
            QTRY_VERIFY(!placed.placement.isSettling());
        }
        placed.window.close();
    }
    QCOMPARE(WindowPlacement::stored(), std::optional(expected));

    PlacedWindow placed(m_minimum);
    QTRY_COMPARE(placed.window.windowStates(), expectedStates);
    QVERIFY(QTest::qWaitForWindowExposed(&placed.window));
    if (!expectedMaximized)
        QCOMPARE(placed.window.geometry(), expectedNormal);
    // Closed again without leaving that state: the same placement again.
    QTRY_VERIFY(!placed.placement.isSettling());
    QCOMPARE(placed.placement.current(), expected);
}

void TestWindowPlacement::fullScreenTogglesBackToWhereItCameFrom()
{
    const QRect normal(60, 40, 720, 560);
    QVERIFY(WindowPlacement::store({normal, false}));
    PlacedWindow placed(m_minimum);
    QWindow &window = placed.window;
    WindowPlacement &placement = placed.placement;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    placement.toggleFullScreen();
    QTRY_COMPARE(window.windowStates(), Qt::WindowFullScreen);
    // Closed in full screen: the normal geometry is kept, full screen is not.
    QCOMPARE(placement.current(), (WindowPlacement::Placement{normal, false}));
    placement.toggleFullScreen();
    QTRY_COMPARE(window.windowStates(), Qt::WindowNoState);
    QTRY_COMPARE(window.geometry(), normal);

    window.showMaximized();
    QTRY_COMPARE(window.windowStates(), Qt::WindowMaximized);
    placement.toggleFullScreen();
    QTRY_COMPARE(window.windowStates(), Qt::WindowFullScreen);
    QCOMPARE(placement.current(), (WindowPlacement::Placement{normal, true}));
    placement.toggleFullScreen();
    QTRY_COMPARE(window.windowStates(), Qt::WindowMaximized);
}

QTEST_MAIN(TestWindowPlacement)
#include "tst_windowplacement.moc"

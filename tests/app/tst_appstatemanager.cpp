/*
 * Tests how AppStateManager derives its onboarding, settings-sheet and drawing-tools flags, using
 * a ManualScheduler that records each delayed step instead of starting a timer. A test can
 * therefore check the requested delay and run the steps exactly when it wants. The stored
 * isOnboarding value is removed before every test, and QStandardPaths test mode keeps these writes
 * apart from a user's real settings. The rules under test: construction schedules nothing, each
 * setIsOnboarding call stores the value and queues one 500 ms step, a direct UserDefaults write
 * queues nothing, and setShowSettings always notifies.
 */
#include "appstatemanager.h"
#include "userdefaults.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

// Delayed steps are queued here and run when the test says so: no real half-second waits.
struct ManualScheduler
{
    // Each queued step keeps the delay it asked for so tests can check it; runAll ignores the
    // delay.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;

    // The lambda captures this, so each test declares the ManualScheduler before the manager,
    // which destroys it after the manager.
    AppStateManager::Scheduler scheduler()
    {
        return [this](std::chrono::milliseconds delay, std::function<void()> work) {
            pending.emplace_back(delay, std::move(work));
        };
    }
    void runAll()
    {
        // The queue is swapped out first, so a step that schedules another one lands in a fresh
        // queue instead of growing the vector being iterated.
        auto work = std::exchange(pending, {});
        for (auto &[delay, step] : work)
            step();
    }
};

class TestAppStateManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    // Every test therefore starts as a first run unless it writes the flag itself; the "first run"
    // row depends on this.
    void init() { UserDefaults::removeValue(QStringLiteral("isOnboarding")); }

    void construction_data()
    {
        // Per the rows, the drawing tools show only when false is stored; nothing stored counts as
        // onboarding.
        QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
        QTest::addColumn<bool>("isOnboarding");
        QTest::addColumn<bool>("showDrawingTools");
        QTest::newRow("first run") << QVariant() << true << false;
        QTest::newRow("false stored") << QVariant(false) << false << true;
        QTest::newRow("true stored") << QVariant(true) << true << false;
    }
    void construction()
    {
        QFETCH(QVariant, stored);
        QFETCH(bool, isOnboarding);
        QFETCH(bool, showDrawingTools);
        if (stored.isValid())
            UserDefaults::setIsOnboarding(stored.toBool());
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        QCOMPARE(state.isOnboarding(), isOnboarding);
        QCOMPARE(state.showSettings(), false);
        QCOMPARE(state.showDrawingTools(), showDrawingTools);
        // Construction alone never schedules a step.
        QVERIFY(manual.pending.empty());
    }

    void assigningOnboardingOpensSheetLater_data()
    {
        QTest::addColumn<bool>("value");
        QTest::newRow("false, as when the introduction closes") << false;
        QTest::newRow("true schedules the step too") << true;
    }
    void assigningOnboardingOpensSheetLater()
    {
        QFETCH(bool, value);
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        // Recorded because the queued step, not the assignment, recomputes the tools flag, and its
        // starting value depends on what is stored.
        const bool toolsBefore = state.showDrawingTools();
        QSignalSpy settings(&state, &AppStateManager::showSettingsChanged);

        state.setIsOnboarding(value);
        QCOMPARE(UserDefaults::boolValue(QStringLiteral("isOnboarding")), std::optional(value));
        QCOMPARE(manual.pending.size(), std::size_t(1));
        QCOMPARE(manual.pending.front().first, 500ms);
        // Until the step runs, nothing is recomputed.
        QCOMPARE(state.showSettings(), false);
        QCOMPARE(state.showDrawingTools(), toolsBefore);
        QCOMPARE(settings.count(), 0);

        // Running the step opens the sheet and hides the tools with one notification, whichever
        // value was assigned.
        manual.runAll();
        QCOMPARE(state.showSettings(), true);
        QCOMPARE(state.showDrawingTools(), false);
        QCOMPARE(settings.count(), 1);
    }

    void twoAssignmentsRunTwoSteps()
    {
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        state.setIsOnboarding(false);
        state.setIsOnboarding(false);
        QCOMPARE(manual.pending.size(), std::size_t(2));
        // The spy is made after both assignments, so it counts only the signals the two steps
        // emit; the second step notifies even though the sheet is already open.
        QSignalSpy settings(&state, &AppStateManager::showSettingsChanged);
        manual.runAll();
        QCOMPARE(settings.count(), 2);
        QCOMPARE(state.showSettings(), true);
    }

    void directStoreWriteSchedulesNothing()
    {
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        QSignalSpy settings(&state, &AppStateManager::showSettingsChanged);
        QSignalSpy tools(&state, &AppStateManager::showDrawingToolsChanged);
        // The manager reads the store live, yet nothing is queued or signalled.
        UserDefaults::setIsOnboarding(false); // as the introduction does
        QCOMPARE(state.isOnboarding(), false);
        QVERIFY(manual.pending.empty());
        QCOMPARE(settings.count(), 0);
        QCOMPARE(tools.count(), 0);
    }

    void closingSheetShowsTools()
    {
        UserDefaults::setIsOnboarding(false);
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        // With onboarding false, closing the sheet is what brings the tools back.
        state.setShowSettings(true);
        QCOMPARE(state.showDrawingTools(), false);
        state.setShowSettings(false);
        QCOMPARE(state.showDrawingTools(), true);
    }

    void equalAssignmentStillNotifies()
    {
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        QSignalSpy settings(&state, &AppStateManager::showSettingsChanged);
        QSignalSpy tools(&state, &AppStateManager::showDrawingToolsChanged);
        // Assigning the current value still emits both signals once.
        state.setShowSettings(state.showSettings());
        QCOMPARE(settings.count(), 1);
        QCOMPARE(tools.count(), 1);
    }

    void directToolsAssignmentStaysUntilRecomputed()
    {
        UserDefaults::setIsOnboarding(false);
        ManualScheduler manual;
        AppStateManager state(manual.scheduler());
        QCOMPARE(state.showDrawingTools(), true);
        // A direct assignment holds until refreshDrawingTools recomputes it: onboarding false and
        // the sheet closed give true.
        state.setShowDrawingTools(false);
        QCOMPARE(state.showDrawingTools(), false);
        state.refreshDrawingTools();
        QCOMPARE(state.showDrawingTools(), true);
    }

    void realTimerRunsTheStep()
    {
        // QTRY_COMPARE spins the event loop for up to 3000 ms, enough for the real 500 ms timer to
        // fire.
        AppStateManager state({}); // the default scheduler: a timer on the GUI thread
        state.setIsOnboarding(false);
        QCOMPARE(state.showSettings(), false);
        QTRY_COMPARE_WITH_TIMEOUT(state.showSettings(), true, 3000);
    }
};

QTEST_GUILESS_MAIN(TestAppStateManager)
#include "tst_appstatemanager.moc"

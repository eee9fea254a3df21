#include "canvasview.h"
#include "console.h"
#include "drawingcanvasviewmodel.h"
#include "enginechoice.h"
#include "fakeengines.h"
#include "historystore.h"
#include "imagesaver.h"
#include "localservice.h"
#include "mainscreen.h"
#include "onscreen.h"
#include "pictureitem.h"
#include "picturesource.h"
#include "preferences.h"
#include "quickitems.h"
#include "servicekey.h"
#include "sketchmindapp.h"
#include "userdefaults.h"
#include "windowplacement.h"

#include <QAccessible>
#include <QDir>
#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

namespace {

// Visible, on-screen items only: the other arrangement is not built at all.
QString arrangement(QQuickWindow *window)
{
    if (findItem<QQuickItem>(window->contentItem(), QStringLiteral("portrait")))
        return QStringLiteral("portrait");
    if (findItem<QQuickItem>(window->contentItem(), QStringLiteral("landscape")))
        return QStringLiteral("landscape");
    return {};
}

QRectF sceneRect(QQuickItem *item)
{
    return item->mapRectToScene(item->boundingRect());
}

// The undo, redo and clear buttons sit 12 in from the corners of the canvas square.
bool buttonsOnCanvasCorners(QQuickWindow *window, QString *failure)
{
    QQuickItem *root = window->contentItem();
    QQuickItem *square = findItem<QQuickItem>(root, QStringLiteral("canvasSquare"));
    QQuickItem *undo = findItem<QQuickItem>(root, QStringLiteral("undoButton"));
    QQuickItem *clear = findItem<QQuickItem>(root, QStringLiteral("clearButton"));
    if (!square || !undo || !clear) {
        *failure = QStringLiteral("canvas or its buttons not found");
        return false;
    }
    const QRectF canvas = sceneRect(square);
    const QPointF undoCorner = sceneRect(undo).bottomLeft();
    const QPointF clearCorner = sceneRect(clear).topRight();
    const auto near = [](QPointF a, QPointF b) {
        return qAbs(a.x() - b.x()) < 0.5 && qAbs(a.y() - b.y()) < 0.5;
    };
    if (canvas.width() > 100 && qFuzzyCompare(canvas.width(), canvas.height()) &&
        near(undoCorner, canvas.bottomLeft() + QPointF(12, -12)) &&
        near(clearCorner, canvas.topRight() + QPointF(-12, 12)))
        return true;
    QDebug(failure) << "canvas" << canvas << "undo corner" << undoCorner << "clear corner"
                    << clearCorner;
    return false;
}

// What a screen reader hears of the item: role, name and, for a choice, whether it is chosen.
QString accessibleText(QQuickItem *item)
{
    if (!item)
        return QStringLiteral("(no focus)");
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    if (!iface)
        return QStringLiteral("(no accessible object) ") + item->objectName();
    QString text =
        QString::fromLatin1(QMetaEnum::fromType<QAccessible::Role>().valueToKey(iface->role())) +
        QLatin1Char(' ') + iface->text(QAccessible::Name);
    if (iface->state().checkable || iface->role() == QAccessible::CheckBox)
        text += iface->state().checked ? QStringLiteral(" [checked]") : QStringLiteral(" [ ]");
    return text;
}

// Tab pressed until the focus comes back round: what each press reached, in order. Where
// the focus was before (the canvas, say, which Tab never reaches) is left out.
QStringList tabCycle(QQuickWindow *window)
{
    QStringList reached;
    QQuickItem *first = nullptr;
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem *focused = window->activeFocusItem();
        if (!focused || !focused->activeFocusOnTab())
            continue;
        if (focused == first)
            break;
        if (!first)
            first = focused;
        reached << accessibleText(focused);
    }
    return reached;
}

} // namespace

// The whole application in this process, against the local service over real sockets, with
// a real keyring (the test runs in a private keyring session) and real synthesized input.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalService> m_service;

    std::unique_ptr<SketchmindApp> start()
    {
        auto app =
            std::make_unique<SketchmindApp>(Deployment::withLocalServiceAt(m_service->port()));
        if (!app->show())
            return nullptr;
        return app;
    }

    // The application as a user starts it with no deployment file, on screen, its own service
    // running.
    static std::unique_ptr<SketchmindApp> startOnItsOwn()
    {
        auto app = std::make_unique<SketchmindApp>(Deployment::localDefaults());
        if (!app->show() || !putOnScreen(app->window()) ||
            !QTest::qWaitFor(
                [&app] {
                    return app->pictureSource()->builtIn().state() ==
                           ServiceProcess::State::Running;
                },
                15000))
            return nullptr;
        return app;
    }

    static PictureItem *resultPicture(QQuickWindow *window)
    {
        return findItem<PictureItem>(window->contentItem(), QStringLiteral("resultPicture"));
    }

    static QString badgeText(QQuickWindow *window)
    {
        auto *label = findItem<QQuickItem>(window->contentItem(), QStringLiteral("statusText"));
        return label ? label->property("text").toString() : QString();
    }

    static CanvasView *canvasOf(QQuickWindow *window)
    {
        CanvasView *canvas = nullptr;
        const bool found = QTest::qWaitFor([&] {
            return (canvas = findItem<CanvasView>(window->contentItem())) && canvas->width() > 100;
        });
        return found ? canvas : nullptr;
    }

    static void drawStroke(QQuickWindow *window, CanvasView *canvas, QPointF from, QPointF to)
    {
        const QPointF origin = canvas->mapToScene(QPointF(0, 0));
        QTest::mousePress(window, Qt::LeftButton, {}, (origin + from).toPoint());
        for (int i = 1; i <= 12; ++i) {
            const QPointF p = origin + from + (to - from) * (i / 12.0);
            QTest::mouseMove(window, p.toPoint(), 8);
        }
        QTest::mouseRelease(window, Qt::LeftButton, {}, (origin + to).toPoint(), 8);
    }

    // With a picture on screen: Ctrl+S saves it and the screen names the file; with no room
    // for the library the screen and the console say why.
    static void checkSaving(QQuickWindow *window)
    {
        QStringList lines;
        Photos *photos = Photos::create(nullptr, nullptr);
        photos->setPrinter([&lines](const QString &line) { lines.append(line); });
        const auto restorePrinter = qScopeGuard([photos] { photos->setPrinter({}); });
        auto *notice = findItem<QQuickItem>(window->contentItem(), QStringLiteral("saveNotice"));
        auto *noticeText =
            findItem<QQuickItem>(window->contentItem(), QStringLiteral("saveNoticeText"));
        QVERIFY(notice && noticeText);
        QVERIFY(!notice->isVisible());

        // Ctrl+S is "Download Image": the new file is named on screen.
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        const QString library = ImageSaver::libraryPath();
        const QStringList saved = QDir(library).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        QVERIFY2(noticeText->property("text").toString().startsWith(QStringLiteral("Saved ") +
                                                                    saved.first()),
                 qPrintable(noticeText->property("text").toString()));
        QCOMPARE(lines, QStringList{QStringLiteral("Save finished!")});

        // A Pictures folder that cannot hold the library: the reason, on screen and console.
        const QString pictures = QFileInfo(library).absolutePath();
        QVERIFY(QDir(pictures).removeRecursively());
        QFile blocker(pictures);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        photos->dismissNotice();
        QVERIFY(!notice->isVisible());
        QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(notice->isVisible(), 10000);
        const QString text = noticeText->property("text").toString();
        QVERIFY2(text.startsWith(QStringLiteral("Not saved: cannot create ")), qPrintable(text));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(), QStringLiteral("Error saving image: ") +
                                   text.mid(QStringLiteral("Not saved: ").size()));
        QVERIFY(QFile::remove(pictures));
    }

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("SKETCHMIND_KEYRING_SANDBOX"))
            QSKIP("needs the private keyring session of tests/with-keyring.sh");
        UserDefaults::setIsOnboarding(false);
        // As when a screen reader runs: controls make their accessible objects only then.
        QAccessible::setActive(true);
        m_service = std::make_unique<LocalService>(ServiceOptions{});
        QVERIFY(m_service->listen());
    }

    // Each test starts from an empty drawing and the deployment's choice, with no key typed
    // in.
    void init()
    {
        QFile::remove(DrawingCanvasViewModel::drawingFilePath());
        for (const char *key :
             {EngineChoice::sourceKey, EngineChoice::engineKey, EngineChoice::engineUrlKey,
              EngineChoice::checkpointKey, EngineChoice::stepsKey, EngineChoice::cfgKey,
              EngineChoice::workflowKey, EngineChoice::tokenBaseUrlKey,
              EngineChoice::gatewayDomainKey, EngineChoice::realtimeBaseUrlKey,
              ServiceKeyStore::enteredKey})
            UserDefaults::removeValue(QString::fromLatin1(key));
    }

    // No deployment file: the application starts its own service, connects to it with the key
    // it made, and a stroke becomes a picture.
    void startsItsOwnService()
    {
        auto app = startOnItsOwn();
        QVERIFY(app);
        const ServiceProcess &builtIn = app->pictureSource()->builtIn();
        CanvasView *canvas = canvasOf(app->window());
        QVERIFY(canvas);
        const int answered = m_service->requestsAnswered();
        drawStroke(app->window(), canvas, QPointF(40, 40), QPointF(200, 220));
        auto *picture = resultPicture(app->window());
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->isDecoded(), 15000);
        QTRY_COMPARE(badgeText(app->window()), QStringLiteral("Live"));
        QCOMPARE(m_service->requestsAnswered(), answered); // not the other service's
        const qint64 child = builtIn.processId();
        app.reset();
        QVERIFY(::kill(pid_t(child), 0) != 0); // stopped with the application
    }

    // The child service killed while an engine works on a request: the badge says so, the
    // service comes back, and the picture arrives with no user action.
    void builtInServiceComesBack()
    {
        fake::FakeA1111 engine;
        engine.latency = std::chrono::milliseconds(1500);
        EngineChoice choice;
        choice.source = EngineChoice::Source::OwnEngine;
        choice.engine = EngineChoice::Engine::A1111;
        choice.engineUrl = QUrl(engine.baseUrl());
        QVERIFY(choice.save());

        auto app = startOnItsOwn();
        QVERIFY(app);
        const ServiceProcess &builtIn = app->pictureSource()->builtIn();
        QVERIFY(builtIn.engineArguments().contains(QStringLiteral("a1111=") + engine.baseUrl()));
        CanvasView *canvas = canvasOf(app->window());
        QVERIFY(canvas);
        drawStroke(app->window(), canvas, QPointF(40, 40), QPointF(200, 220));
        QTRY_VERIFY_WITH_TIMEOUT(!engine.requests.isEmpty(), 15000);

        QCOMPARE(::kill(pid_t(builtIn.processId()), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            badgeText(app->window())
                .contains(QLatin1String("built-in service stopped, restarting")),
            5000);
        auto *picture = resultPicture(app->window());
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->isDecoded(), 20000);
        QVERIFY(engine.requests.size() >= 2);
        QTRY_COMPARE(badgeText(app->window()), QStringLiteral("Live"));
    }

    // The preferences switch the source while the application runs: to the hosted service
    // with a key typed in (the built-in service stops, the drawing goes to the other service
    // at once), and back.
    void preferencesApplyWithoutRestart()
    {
        auto app = startOnItsOwn();
        QVERIFY(app);
        const ServiceProcess &builtIn = app->pictureSource()->builtIn();
        CanvasView *canvas = canvasOf(app->window());
        QVERIFY(canvas);
        drawStroke(app->window(), canvas, QPointF(40, 40), QPointF(200, 220));
        auto *picture = resultPicture(app->window());
        QTRY_VERIFY_WITH_TIMEOUT(picture->isDecoded(), 15000);
        const int answered = m_service->requestsAnswered();

        Preferences *preferences = app->preferences();
        preferences->setSource(Preferences::Source::Hosted);
        preferences->setTokenBaseUrl(m_service->baseUrl());
        preferences->setRealtimeBaseUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_service->port()));
        preferences->apply(QString::fromLatin1("local-dev-key"));
        QTRY_COMPARE_WITH_TIMEOUT(preferences->verdict(), Preferences::Verdict::Works, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(builtIn.state(), ServiceProcess::State::Stopped, 5000);
        // The drawing on screen goes to the hosted service without a new stroke.
        QTRY_VERIFY_WITH_TIMEOUT(m_service->requestsAnswered() > answered, 15000);
        QTRY_COMPARE(badgeText(app->window()), QStringLiteral("Live"));

        preferences->setSource(Preferences::Source::Preview);
        preferences->apply(QString());
        QTRY_COMPARE_WITH_TIMEOUT(builtIn.state(), ServiceProcess::State::Running, 15000);
        const int hostedAnswers = m_service->requestsAnswered();
        const qint64 before = picture->image().cacheKey();
        drawStroke(app->window(), canvas, QPointF(220, 60), QPointF(60, 240));
        QTRY_VERIFY_WITH_TIMEOUT(picture->image().cacheKey() != before && picture->isDecoded(),
                                 15000);
        QCOMPARE(m_service->requestsAnswered(), hostedAnswers);

        // Your own engine: the built-in service starts again in front of it, and the drawing
        // goes to the engine without a new stroke.
        fake::FakeA1111 engine;
        preferences->setSource(Preferences::Source::OwnEngine);
        preferences->setEngineUrl(engine.baseUrl());
        preferences->apply(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!engine.requests.isEmpty(), 15000);
        QTRY_COMPARE(badgeText(app->window()), QStringLiteral("Live"));
    }

    void drawToPictureSaveThenRestart()
    {
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        CanvasView *canvas = putOnScreen(window);
        QVERIFY(canvas);
        QCOMPARE(canvas->strokeCount(), 0);
        drawStroke(window, canvas, QPointF(40, 40), QPointF(200, 220));
        drawStroke(window, canvas, QPointF(220, 60), QPointF(60, 240));
        QTRY_COMPARE(canvas->strokeCount(), 2);

        auto *picture = resultPicture(window);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->isDecoded(), 15000);
        QVERIFY(picture->isVisible());
        QVERIFY(m_service->requestsAnswered() >= 1);

        // Desktop shortcuts for undo and redo.
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(canvas->strokeCount(), 1);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_COMPARE(canvas->strokeCount(), 2);
        QTest::keyClick(window, Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(canvas->strokeCount(), 1);
        QTest::keyClick(window, Qt::Key_Y, Qt::ControlModifier);
        QTRY_COMPARE(canvas->strokeCount(), 2);

        checkSaving(window);
        if (QTest::currentTestFailed())
            return;

        // Restart: the drawing comes back from its file, and its first snapshot (never the
        // file's bytes) is the first request: the service renders it.
        const int answered = m_service->requestsAnswered();
        app.reset();
        app = start();
        QVERIFY(app);
        window = app->window();
        QVERIFY((canvas = putOnScreen(window)));
        QTRY_COMPARE(canvas->strokeCount(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->requestsAnswered() == answered + 1, 15000);
        picture = resultPicture(window);
        QVERIFY(picture);
        QTRY_VERIFY_WITH_TIMEOUT(picture->isDecoded(), 15000);
    }

    void firstRunIntroductionThenControlsSheet()
    {
        UserDefaults::removeValue(QStringLiteral("isOnboarding"));
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *button = nullptr;
        QTRY_VERIFY((button = findItem<QQuickItem>(window->contentItem(),
                                                   QStringLiteral("continueButton"))));
        QVERIFY(!app->appStateManager()->showDrawingTools());
        // The deployment's contact page reaches the introduction through the screen.
        auto *cover =
            findItem<QQuickItem>(window->contentItem(), QStringLiteral("onboardingCover"));
        QVERIFY(cover);
        const auto *page = cover->property("item").value<QQuickItem *>();
        QVERIFY(page);
        QCOMPARE(page->property("contactUrl").toUrl(),
                 Deployment::withLocalServiceAt(m_service->port()).contactUrl);

        const QPointF centre =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        QCOMPARE(UserDefaults::boolValue(QStringLiteral("isOnboarding")), std::optional(false));
        // The cover slides away, then the sheet opens half a second after the flag's assignment.
        QTRY_VERIFY(!findItem<QQuickItem>(window->contentItem(), QStringLiteral("continueButton")));
        QTRY_VERIFY_WITH_TIMEOUT(app->appStateManager()->showSettings(), 3000);
        QCOMPARE(app->appStateManager()->showDrawingTools(), false);
        // ... on screen, not only in the state: a modal sheet takes the next press.
        auto *sheet = window->findChild<QObject *>(QStringLiteral("controlsSheet"));
        QVERIFY(sheet);
        QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 3000);

        // Closing the sheet shows the drawing tools.
        app->appStateManager()->setShowSettings(false);
        QCOMPARE(app->appStateManager()->showDrawingTools(), true);
        app.reset();

        // The next launch goes straight to the drawing.
        app = start();
        QVERIFY(app);
        QVERIFY(app->appStateManager()->showDrawingTools());
        // The window's content is built when it loads: no cover was made.
        QVERIFY(
            !findItem<QQuickItem>(app->window()->contentItem(), QStringLiteral("continueButton")));
    }

    // Every control of each screen, reached with Tab in reading order, with what a screen
    // reader says of it; nothing the introduction or a sheet covers is reached.
    void tabReachesEveryControlInOrder_data()
    {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("introduction")
            << "introduction" << QStringList{"Link Learn more...", "Button Continue"};
        QTest::newRow("main screen") << "main"
                                     << QStringList{"Button Controls",
                                                    "Button Undo",
                                                    "Button Redo",
                                                    "Button Clear",
                                                    "CheckBox Pen [checked]",
                                                    "CheckBox Black [checked]",
                                                    "CheckBox Width 10 [checked]",
                                                    "Button Keyboard shortcuts"};
        QTest::newRow("controls sheet")
            << "sheet"
            << QStringList{"Button Done",
                           "Button About the description",
                           "Button Get idea",
                           "EditableText Description",
                           "Slider Balance between sketch and description",
                           "Button New variation"};
        QTest::newRow("shortcut sheet") << "shortcuts" << QStringList{"Button Done"};
    }
    void tabReachesEveryControlInOrder()
    {
        QFETCH(QString, screen);
        QFETCH(QStringList, expected);
        if (screen == QLatin1String("introduction"))
            UserDefaults::removeValue(QStringLiteral("isOnboarding"));
        else
            UserDefaults::setIsOnboarding(false);
        const auto restore = qScopeGuard([] { UserDefaults::setIsOnboarding(false); });
        // Nothing kept and nothing drawn before: the strip has no pictures to reach.
        QFile::remove(DrawingCanvasViewModel::drawingFilePath());
        QDir(HistoryStore::defaultFolder()).removeRecursively();
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QString landmark = screen == QLatin1String("introduction")
                                     ? QStringLiteral("continueButton")
                                     : QStringLiteral("canvasSquare");
        QTRY_VERIFY(findItem<QQuickItem>(window->contentItem(), landmark));
        // The canvas takes the focus once it is on screen; a sheet opens after that.
        if (screen != QLatin1String("introduction"))
            QTRY_VERIFY(findItem<CanvasView>(window->contentItem())->hasActiveFocus());
        if (screen == QLatin1String("sheet")) {
            app->appStateManager()->setShowSettings(true);
            auto *sheet = window->findChild<QObject *>(QStringLiteral("controlsSheet"));
            QVERIFY(sheet);
            QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 3000);
        } else if (screen == QLatin1String("shortcuts")) {
            QTest::keyClick(window, Qt::Key_F1);
            auto *sheet = window->findChild<QObject *>(QStringLiteral("shortcutSheet"));
            QVERIFY(sheet);
            QTRY_VERIFY_WITH_TIMEOUT(sheet->property("opened").toBool(), 3000);
            // It takes the keyboard as it opens.
            QTRY_COMPARE(window->activeFocusItem()->objectName(),
                         QStringLiteral("shortcutSheetDone"));
        }
        QStringList reached = tabCycle(window);
        // The cycle starts wherever the focus was; the table starts at the top.
        const qsizetype top = reached.indexOf(expected.first());
        if (top > 0)
            reached = reached.mid(top) + reached.first(top);
        QVERIFY2(reached == expected, qPrintable(reached.join(QStringLiteral(" | "))));
    }

    // The palette's rows are radio groups: the arrows choose along a row, and the choice is
    // what a screen reader hears as checked.
    void paletteArrowsChooseAlongTheRow()
    {
        QFile::remove(DrawingCanvasViewModel::drawingFilePath());
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        window->resize(1000, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(findItem<QQuickItem>(window->contentItem(), QStringLiteral("canvasSquare")));
        const auto focusOn = [&](const QString &text) {
            for (int i = 0; i < 20; ++i) {
                if (accessibleText(window->activeFocusItem()) == text)
                    return true;
                QTest::keyClick(window, Qt::Key_Tab);
            }
            return false;
        };
        QVERIFY(focusOn(QStringLiteral("CheckBox Black [checked]")));
        QTest::keyClick(window, Qt::Key_Right);
        QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(accessibleText(window->activeFocusItem()),
                 QStringLiteral("CheckBox Red [checked]"));
        auto *canvas = findItem<CanvasView>(window->contentItem());
        QVERIFY(canvas);
        QCOMPARE(canvas->tool().color, QColor(0xE5, 0x39, 0x35));
        // At the row's end the arrow stays.
        QVERIFY(focusOn(QStringLiteral("CheckBox Width 10 [checked]")));
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(window, Qt::Key_Right);
        QCOMPARE(accessibleText(window->activeFocusItem()),
                 QStringLiteral("CheckBox Width 40 [checked]"));
        // The palette stayed while the keyboard was on it.
        auto *palette = findItem<QQuickItem>(window->contentItem(), QStringLiteral("toolPalette"));
        QVERIFY(palette && palette->isVisible());
    }

    void arrangementFollowsTheContentArea()
    {
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *content =
            findItem<QQuickItem>(window->contentItem(), QStringLiteral("content"));
        QVERIFY(content);
        // The content area is inset 8 points at each side and 10 at the bottom.
        const int extraWidth = int(window->width() - content->width());
        const int extraHeight = int(window->height() - content->height());
        window->resize(700 + extraWidth, 700 + extraHeight);
        QTRY_COMPARE(content->width(), 700.0);
        QTRY_COMPARE(arrangement(window), QStringLiteral("portrait"));
        window->resize(701 + extraWidth, 700 + extraHeight);
        QTRY_COMPARE(arrangement(window), QStringLiteral("landscape"));
        window->resize(700 + extraWidth, 700 + extraHeight);
        QTRY_COMPARE(arrangement(window), QStringLiteral("portrait"));
    }

    // A notice of what could not be written takes its own room at the top: the controls move
    // down under it rather than being covered, landscape or portrait.
    void storageNoticeCoversNoControl_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("landscape") << QSize(1000, 640);
        QTest::newRow("portrait") << QSize(600, 900);
    }
    void storageNoticeCoversNoControl()
    {
        QFETCH(QSize, size);
        // The data folder's name taken by a file (the tests run as root, which permissions
        // would not stop).
        const QString data = QFileInfo(DrawingCanvasViewModel::drawingFilePath()).path();
        QVERIFY(QDir(data).removeRecursively());
        {
            QFile blocker(data);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
        }
        const auto unblock = qScopeGuard([data] { QFile::remove(data); });
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        CanvasView *canvas = putOnScreen(window, size);
        QVERIFY(canvas);
        drawStroke(window, canvas, QPointF(40, 40), QPointF(200, 220));
        auto *notice = findItem<QQuickItem>(window->contentItem(), QStringLiteral("storageNotice"));
        QVERIFY(notice);
        QTRY_VERIFY(notice->isVisible());
        const auto sceneRect = [](const QQuickItem *item) {
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        const QRectF noticeRect = sceneRect(notice);
        auto *content = findItem<QQuickItem>(window->contentItem(), QStringLiteral("content"));
        QVERIFY(content);
        QTRY_VERIFY(sceneRect(content).top() >= noticeRect.bottom());
        for (const char *name : {"controlsButton", "canvasSquare", "clearButton"}) {
            auto *control = findItem<QQuickItem>(window->contentItem(), QLatin1String(name));
            QVERIFY2(control, name);
            QTRY_VERIFY2(!sceneRect(control).intersects(noticeRect), name);
        }
    }

    void canvasButtonsFollowEveryResize_data()
    {
        QTest::addColumn<QList<QSize>>("sizes");
        QTest::newRow("landscape")
            << QList<QSize>{{1000, 640}, {1200, 700}, {760, 560}, {1400, 600}};
        QTest::newRow("portrait") << QList<QSize>{{600, 900}, {700, 1000}, {480, 700}, {640, 760}};
        QTest::newRow("across arrangements")
            << QList<QSize>{{1000, 640}, {600, 900}, {1100, 700}, {520, 1000}};
    }
    void canvasButtonsFollowEveryResize()
    {
        QFETCH(QList<QSize>, sizes);
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        for (const QSize &size : sizes) {
            window->resize(size);
            QTRY_COMPARE(window->size(), size);
            QString failure;
            QTRY_VERIFY2(
                buttonsOnCanvasCorners(window, &failure),
                qPrintable(
                    QStringLiteral("%1x%2: %3").arg(size.width()).arg(size.height()).arg(failure)));
        }
    }

    void fullScreenAndQuitFromTheKeyboard()
    {
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setGeometry(30, 40, 700, 540);
        QTRY_COMPARE(window->geometry(), QRect(30, 40, 700, 540));

        QTest::keyClick(window, Qt::Key_F11);
        QTRY_COMPARE(window->visibility(), QWindow::FullScreen);
        QTest::keyClick(window, Qt::Key_F11);
        QTRY_COMPARE(window->visibility(), QWindow::Windowed);
        QTRY_COMPARE(window->geometry(), QRect(30, 40, 700, 540));

        // Ctrl+Q closes the window like its close button (the application quits when its
        // last window has closed), and the placement is kept for the next launch.
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
        QTRY_VERIFY(!window->isVisible());
        QCOMPARE(WindowPlacement::stored(),
                 std::optional(WindowPlacement::Placement{QRect(30, 40, 700, 540), false}));

        app.reset();
        app = start();
        QVERIFY(app);
        QVERIFY(QTest::qWaitForWindowExposed(app->window()));
        QCOMPARE(app->window()->geometry(), QRect(30, 40, 700, 540));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"

#include "canvasview.h"
#include "localservice.h"
#include "pictureitem.h"
#include "quickitems.h"
#include "sketchmindapp.h"
#include "userdefaults.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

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

} // namespace

// The whole application in this process, against the local service over real sockets, with
// a real keyring (the test runs in a private keyring session) and real synthesized input.
class TestEndToEnd : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalService> m_service;

    std::unique_ptr<SketchmindApp> start()
    {
        auto app = std::make_unique<SketchmindApp>(Deployment::localDefaults(m_service->port()));
        if (!app->show())
            return nullptr;
        return app;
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

private slots:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("SKETCHMIND_KEYRING_SANDBOX"))
            QSKIP("needs the private keyring session of tests/with-keyring.sh");
        UserDefaults::setIsOnboarding(false);
        m_service = std::make_unique<LocalService>(ServiceOptions{});
        QVERIFY(m_service->listen());
    }

    void drawToPictureThenRestart()
    {
        auto app = start();
        QVERIFY(app);
        QQuickWindow *window = app->window();
        window->resize(1000, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        CanvasView *canvas = nullptr;
        QTRY_VERIFY((canvas = findItem<CanvasView>(window->contentItem())) &&
                    canvas->width() > 100);
        QCOMPARE(canvas->strokeCount(), 0);
        // Wait for the key and the connection so the strokes are not dropped.
        QTest::qWait(300);
        drawStroke(window, canvas, QPointF(40, 40), QPointF(200, 220));
        QTest::qWait(200);
        drawStroke(window, canvas, QPointF(220, 60), QPointF(60, 240));
        QTRY_COMPARE(canvas->strokeCount(), 2);

        auto *picture =
            findItem<PictureItem>(window->contentItem(), QStringLiteral("resultPicture"));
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

        // Restart: the drawing comes back from its file.
        app.reset();
        app = start();
        QVERIFY(app);
        window = app->window();
        window->resize(1000, 640);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY((canvas = findItem<CanvasView>(window->contentItem())) != nullptr);
        QTRY_COMPARE(canvas->strokeCount(), 2);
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

        const QPointF centre =
            button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        QCOMPARE(UserDefaults::boolValue(QStringLiteral("isOnboarding")), std::optional(false));
        // The cover slides away, then the sheet opens half a second after the flag's assignment.
        QTRY_VERIFY(!findItem<QQuickItem>(window->contentItem(), QStringLiteral("continueButton")));
        QTRY_VERIFY_WITH_TIMEOUT(app->appStateManager()->showSettings(), 3000);
        QCOMPARE(app->appStateManager()->showDrawingTools(), false);

        // Closing the sheet shows the drawing tools.
        app->appStateManager()->setShowSettings(false);
        QCOMPARE(app->appStateManager()->showDrawingTools(), true);
        app.reset();

        // The next launch goes straight to the drawing.
        app = start();
        QVERIFY(app);
        QVERIFY(app->appStateManager()->showDrawingTools());
        QTest::qWait(100);
        QVERIFY(
            !findItem<QQuickItem>(app->window()->contentItem(), QStringLiteral("continueButton")));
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
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"

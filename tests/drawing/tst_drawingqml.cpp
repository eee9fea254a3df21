/*
 * Checks that the drawing screen's QML wiring works end to end: a view model built in C++ is
 * handed to a `DrawingCanvasView` declared in an inline QML scene, and the `DrawingActions` object
 * follows it through a binding. The scene is created first, then given the view model and undo
 * stack, and only then shown. A mouse drag must add one stroke and publish drawing data, and the
 * QML `clear` and `undo` methods must then change the stroke count.
 */
#include "canvasview.h"
#include "drawingcanvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingtesthelpers.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUndoStack>
#include <QtTest>

// Links the statically built plugin so that `import Sketchmind.Drawing` in the inline QML
// resolves.
Q_IMPORT_QML_PLUGIN(Sketchmind_DrawingPlugin)

// The screen's QML places the bridge and the actions by import; the document comes from C++.
class TestDrawingQml : public QObject
{
    Q_OBJECT

public:
    // Runs before `QTEST_MAIN` creates the application, so every window uses the software
    // renderer.
    static void initMain() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

private slots:
    void bridgeAndActionsWorkFromQml();
};

void TestDrawingQml::bridgeAndActionsWorkFromQml()
{
    TemporaryHome home;
    QUndoStack undoStack;
    DrawingCanvasViewModel viewModel(new CanvasView);
    viewModel.canvasView()->setUndoStack(&undoStack);

    QQmlEngine engine;
    // The plugin's QML module is looked up under this resource prefix.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Sketchmind.Drawing
        Item {
            width: 400; height: 400
            property alias bridge: bridge
            property alias actions: actions
            property bool tools: true
            DrawingCanvasView { id: bridge; anchors.fill: parent; showTools: parent.tools }
            DrawingActions { id: actions; viewModel: bridge.viewModel }
        })",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    QVERIFY2(root, qPrintable(component.errorString()));

    QQuickWindow window;
    window.resize(400, 400);
    auto *item = qobject_cast<QQuickItem *>(root.get());
    item->setParentItem(window.contentItem());
    auto *bridge = root->property("bridge").value<DrawingCanvasView *>();
    QVERIFY(bridge);
    // The QML side only declares the bridge, and `actions.viewModel` follows `bridge.viewModel`
    // through its binding.
    bridge->setViewModel(&viewModel);
    root->property("actions").value<QObject *>()->setProperty("undoStack",
                                                              QVariant::fromValue(&undoStack));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The canvas takes the size of the bridge, which fills the 400 by 400 root item.
    QCOMPARE(viewModel.canvasView()->size(), QSizeF(400, 400));
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(&window, QPoint(150, 150));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(250, 250));
    QCOMPARE(viewModel.canvasView()->strokeCount(), 1);
    // The drawing data is produced some time after the stroke ends, hence the polling check.
    QTRY_VERIFY(viewModel.drawingDataBytes().startsWith("\xFF\xD8\xFF"));

    QVERIFY(QMetaObject::invokeMethod(root->property("actions").value<QObject *>(), "clear"));
    QCOMPARE(viewModel.canvasView()->strokeCount(), 0);
    QVERIFY(QMetaObject::invokeMethod(root->property("actions").value<QObject *>(), "undo"));
    QTRY_COMPARE(viewModel.canvasView()->strokeCount(), 1);
}

QTEST_MAIN(TestDrawingQml)
#include "tst_drawingqml.moc"

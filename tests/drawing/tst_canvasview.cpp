#include "canvasview.h"
#include "drawingtesthelpers.h"
#include "toolpicker.h"

#include <QPointingDevice>
#include <QQuickWindow>
#include <QUndoStack>
#include <QtTest>

#include <memory>

namespace {

struct RecordingDelegate : CanvasViewDelegate
{
    QList<int> strokeCounts; // the drawing's stroke count at each notification
    void canvasViewDrawingDidChange(CanvasView *canvas) override
    {
        strokeCounts.append(canvas->strokeCount());
    }
};

const QPointingDevice *stylus(QPointingDevice::PointerType type)
{
    static QPointingDevice pen(
        QStringLiteral("test stylus"), 4711, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Pen,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    static QPointingDevice eraser(
        QStringLiteral("test stylus eraser"), 4712, QInputDevice::DeviceType::Stylus,
        QPointingDevice::PointerType::Eraser,
        QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
    return type == QPointingDevice::PointerType::Eraser ? &eraser : &pen;
}

void sendTablet(QWindow *window, QEvent::Type type, QPointF pos, qreal pressure,
                QPointingDevice::PointerType pointer = QPointingDevice::PointerType::Pen)
{
    const Qt::MouseButtons buttons = type == QEvent::TabletRelease ? Qt::NoButton : Qt::LeftButton;
    QTabletEvent event(type, stylus(pointer), pos, window->mapToGlobal(pos), pressure, 0, 0, 0, 0,
                       0, Qt::NoModifier, Qt::LeftButton, buttons);
    QCoreApplication::sendEvent(window, &event);
}

// Ink's vertical extent in the committed raster along column x.
// The committed raster is ink over white: how far a pixel is from white, 0 (none) to 255.
int ink(QRgb pixel)
{
    return 255 - qGray(pixel);
}

void sendWheel(QWindow *window, QPointF pos, QPoint angle, Qt::KeyboardModifiers modifiers,
               QPoint pixels = QPoint())
{
    QWheelEvent event(pos, window->mapToGlobal(pos), pixels, angle, Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &event);
}

// Rows of dark pixels down column x of a frame, and the grey ones at the ink's edges.
struct Profile
{
    int dark = 0;
    int grey = 0;
};
Profile profile(const QImage &frame, int x, int from, int to)
{
    Profile p;
    for (int y = from; y < to; ++y) {
        const int g = qGray(frame.pixel(x, y));
        p.dark += g < 32;
        p.grey += g >= 32 && g <= 223;
    }
    return p;
}

int inkHeight(const QImage &raster, int x)
{
    int rows = 0;
    for (int y = 0; y < raster.height(); ++y)
        rows += ink(raster.pixel(x, y)) > 128;
    return rows;
}

} // namespace

class TestCanvasView : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

private slots:
    void init();
    void cleanup();

    void mouseDrawsOneStrokePerDrag();
    void touchDrawsWithFirstFingerAndTellsListeners();
    void tabletPressureSetsWidth_data();
    void tabletPressureSetsWidth();
    void tabletOutsideCanvasIsLeftAlone();
    void strokeInProgressIsNotCommitted();
    void committedInkIsSharpOnDenseScreens();
    void delegateHearsEveryChange();
    void eachStrokeIsOneUndoStep();
    void clearIsOneUndoStep();
    void undoAndRedoAcrossManyClears_data();
    void undoAndRedoAcrossManyClears();
    void assignmentRetiresOlderUndoSteps();
    void pictureStepsUndoAndRedo_data();
    void pictureStepsUndoAndRedo();
    void eraserRemovesInkNotThePicture();
    void changesAreRecordedForTheFile();
    void restoringHoldsStrokesAndRefusesWholeDrawingChanges();
    void pickerSelectionBecomesTool();
    void pickerShowsOnlyWhileCanvasFocused();
    void toolKeysPickInkAndWidth_data();
    void toolKeysPickInkAndWidth();
    void inkLandsUnderThePointerAtAnyZoom_data();
    void inkLandsUnderThePointerAtAnyZoom();
    void spaceLeavesAKeyboardFocusedControlAlone_data();
    void spaceLeavesAKeyboardFocusedControlAlone();
    void gesturesZoomAndPan_data();
    void gesturesZoomAndPan();
    void zoomedInkIsDrawnAtScreenResolution_data();
    void zoomedInkIsDrawnAtScreenResolution();
    void requestPictureIgnoresTheView();
    void zoomedDocumentStaysInTheSquare();

private:
    std::unique_ptr<QQuickWindow> m_window;
    CanvasView *m_canvas = nullptr;
};

// The canvas's square is 768 points, as large as the document: one point is one document
// unit and one pixel of the snapshot raster.
void TestCanvasView::init()
{
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(800, 768);
    m_canvas = new CanvasView(m_window->contentItem());
    m_canvas->setSize(QSizeF(800, 768));
    m_canvas->setBackgroundColor(Qt::white);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestCanvasView::cleanup()
{
    m_window.reset();
    m_canvas = nullptr;
}

void TestCanvasView::mouseDrawsOneStrokePerDrag()
{
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(10, 10));
    for (int x = 20; x <= 100; x += 10)
        QTest::mouseMove(m_window.get(), QPoint(x, 10 + x / 2));
    QVERIFY(m_canvas->isStrokeInProgress());
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(100, 60));
    QVERIFY(!m_canvas->isStrokeInProgress());

    QCOMPARE(m_canvas->strokeCount(), 1);
    const Stroke &stroke = m_canvas->drawing().strokes.first();
    QCOMPARE(stroke.points.first().position(), QPointF(10, 10));
    QCOMPARE(stroke.points.last().position(), QPointF(100, 60));
    QCOMPARE(stroke.points.size(), 10);
    QCOMPARE(stroke.tool, m_canvas->tool());
    // Committed ink is in the raster.
    QVERIFY(ink(m_canvas->committedRaster().pixel(60, 40)) > 128);

    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(200, 200));
    QCOMPARE(m_canvas->strokeCount(), 2);
    QCOMPARE(m_canvas->drawing().strokes.last().points.size(), 1);
    // Other buttons do not draw.
    QTest::mouseClick(m_window.get(), Qt::RightButton, {}, QPoint(300, 200));
    QCOMPARE(m_canvas->strokeCount(), 2);
}

void TestCanvasView::touchDrawsWithFirstFingerAndTellsListeners()
{
    QList<QString> calls;
    m_canvas->touchMoveListeners.append([&](const QList<QEventPoint> &points) {
        calls.append(QStringLiteral("a%1").arg(points.size()));
    });
    m_canvas->touchMoveListeners.append([&](const QList<QEventPoint> &points) {
        calls.append(QStringLiteral("b%1").arg(points.size()));
    });

    QPointingDevice *screen = QTest::createTouchDevice();
    // Qt Quick holds touch moves back until the next frame and merges those that arrive
    // before it, so each move waits for its delivery.
    QTest::touchEvent(m_window.get(), screen).press(0, QPoint(50, 50));
    QTest::touchEvent(m_window.get(), screen).move(0, QPoint(80, 60));
    QTRY_COMPARE(calls.size(), 2);
    QTest::touchEvent(m_window.get(), screen).move(0, QPoint(110, 70)).press(1, QPoint(300, 250));
    QTRY_COMPARE(calls.size(), 4);
    QTest::touchEvent(m_window.get(), screen).move(0, QPoint(140, 80)).move(1, QPoint(310, 250));
    QTRY_COMPARE(calls.size(), 6);
    QCOMPARE(calls, (QList<QString>{"a1", "b1", "a1", "b1", "a2", "b2"}));
    QCOMPARE(m_canvas->strokeCount(), 0);

    QTest::touchEvent(m_window.get(), screen).release(0, QPoint(140, 80)).stationary(1);
    QTest::touchEvent(m_window.get(), screen).release(1, QPoint(310, 250));

    // The second finger neither drew nor started a stroke.
    QCOMPARE(m_canvas->strokeCount(), 1);
    const Stroke &stroke = m_canvas->drawing().strokes.first();
    QCOMPARE(stroke.points.first().position(), QPointF(50, 50));
    QCOMPARE(stroke.points.last().position(), QPointF(140, 80));
    QCOMPARE(stroke.points.size(), 4);
    QCOMPARE(ink(m_canvas->committedRaster().pixel(305, 250)), 0);
}

void TestCanvasView::tabletPressureSetsWidth_data()
{
    QTest::addColumn<qreal>("pressure");
    QTest::addColumn<int>("minHeight");
    QTest::addColumn<int>("maxHeight");
    // Pen of width 20: 5 points at no pressure, 20 at full pressure.
    QTest::newRow("light") << 0.0 << 4 << 7;
    QTest::newRow("half") << 0.5 << 11 << 15;
    QTest::newRow("full") << 1.0 << 19 << 22;
}

void TestCanvasView::tabletPressureSetsWidth()
{
    QFETCH(qreal, pressure);
    QFETCH(int, minHeight);
    QFETCH(int, maxHeight);
    m_canvas->setTool(Tool{InkType::Pen, Qt::black, 20});

    sendTablet(m_window.get(), QEvent::TabletPress, QPointF(20, 100), pressure);
    for (int x = 40; x <= 200; x += 20)
        sendTablet(m_window.get(), QEvent::TabletMove, QPointF(x, 100), pressure);
    sendTablet(m_window.get(), QEvent::TabletRelease, QPointF(200, 100), pressure);

    QCOMPARE(m_canvas->strokeCount(), 1);
    QCOMPARE(m_canvas->drawing().strokes.first().points.first().pressure, float(pressure));
    const int height = inkHeight(m_canvas->committedRaster(), 110);
    QVERIFY2(height >= minHeight && height <= maxHeight, qPrintable(QString::number(height)));
}

void TestCanvasView::tabletOutsideCanvasIsLeftAlone()
{
    m_canvas->setSize(QSizeF(100, 100));
    sendTablet(m_window.get(), QEvent::TabletPress, QPointF(250, 250), 1);
    sendTablet(m_window.get(), QEvent::TabletMove, QPointF(260, 260), 1);
    sendTablet(m_window.get(), QEvent::TabletRelease, QPointF(260, 260), 1);
    QCOMPARE(m_canvas->strokeCount(), 0);

    // The eraser end erases, whatever tool is selected.
    sendTablet(m_window.get(), QEvent::TabletPress, QPointF(50, 50), 1,
               QPointingDevice::PointerType::Eraser);
    sendTablet(m_window.get(), QEvent::TabletRelease, QPointF(60, 50), 1,
               QPointingDevice::PointerType::Eraser);
    QCOMPARE(m_canvas->strokeCount(), 1);
    QCOMPARE(m_canvas->drawing().strokes.first().tool.inkType, InkType::Eraser);
}

void TestCanvasView::strokeInProgressIsNotCommitted()
{
    RecordingDelegate delegate;
    m_canvas->setDelegate(&delegate);
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(m_window.get(), QPoint(200, 100));
    QCOMPARE(ink(m_canvas->committedRaster().pixel(150, 100)), 0);
    QCOMPARE(m_canvas->renderSquare().pixel(150, 100), qRgb(255, 255, 255));
    QVERIFY(delegate.strokeCounts.isEmpty());

    // Frames render while the stroke is in progress (at the screen's pixel ratio).
    const QImage frame = m_window->grabWindow();
    const qreal dpr = m_window->effectiveDevicePixelRatio();
    QCOMPARE(frame.size(), (QSizeF(800, 768) * dpr).toSize());
    QCOMPARE(frame.pixel((QPointF(150, 100) * dpr).toPoint()), qRgb(0, 0, 0));
    QCOMPARE(frame.pixel((QPointF(150, 150) * dpr).toPoint()), qRgb(255, 255, 255));

    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(200, 100));
    QCOMPARE(delegate.strokeCounts, QList<int>{1});
    QCOMPARE(m_canvas->renderSquare().pixel(150, 100), qRgb(0, 0, 0));
    QCOMPARE(m_window->grabWindow().pixel((QPointF(150, 100) * dpr).toPoint()), qRgb(0, 0, 0));
    m_canvas->setDelegate(nullptr);
}

void TestCanvasView::committedInkIsSharpOnDenseScreens()
{
    const qreal dpr = m_window->effectiveDevicePixelRatio();
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2"))
        QCOMPARE(dpr, 2.0);
    if (dpr != 2)
        QSKIP("needs a screen of two pixels per point (QT_SCALE_FACTOR=2)");
    // A 9-point line at y = 100 spans 95.5 to 104.5: at two pixels per point, pixel row 191
    // is fully inked and row 190 is not; a one-pixel-per-point raster scaled up would make
    // both the same grey.
    m_canvas->setTool(Tool{InkType::Pen, Qt::black, 9});
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(50, 100));
    QTest::mouseMove(m_window.get(), QPoint(200, 100));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(350, 100));
    const QImage frame = m_window->grabWindow();
    QVERIFY2(qGray(frame.pixel(400, 191)) < 16,
             qPrintable(QString::number(frame.pixel(400, 191), 16)));
    QVERIFY2(qGray(frame.pixel(400, 190)) > 240,
             qPrintable(QString::number(frame.pixel(400, 190), 16)));
}

void TestCanvasView::delegateHearsEveryChange()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    RecordingDelegate delegate;
    m_canvas->setDelegate(&delegate);
    QSignalSpy changed(m_canvas, &CanvasView::drawingChanged);

    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(10, 10)); // stroke: 1
    m_canvas->setTool(Tool{InkType::Eraser, Qt::black, 10});
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(10, 10)); // erasure: 2
    stack.undo();                                                          // 1
    stack.redo();                                                          // 2
    m_canvas->setDrawing(makeDrawing(3, 300));                             // assignment: 3
    m_canvas->replaceDrawing(Drawing(), QStringLiteral("Clear"));          // clear: 0

    QCOMPARE(delegate.strokeCounts, (QList<int>{1, 2, 1, 2, 3, 0}));
    QCOMPARE(changed.count(), 6);
    m_canvas->setDelegate(nullptr);
}

void TestCanvasView::eachStrokeIsOneUndoStep()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    for (int i = 0; i < 3; ++i) {
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(20, 20 + 50 * i));
        QTest::mouseMove(m_window.get(), QPoint(120, 20 + 50 * i));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(200, 20 + 50 * i));
    }
    QCOMPARE(stack.count(), 3);
    const Drawing three = m_canvas->drawing();
    const QImage threeRaster = m_canvas->committedRaster();

    stack.undo();
    QCOMPARE(m_canvas->strokeCount(), 2);
    QCOMPARE(ink(m_canvas->committedRaster().pixel(100, 120)), 0);
    QVERIFY(ink(m_canvas->committedRaster().pixel(100, 70)) > 128);
    stack.undo();
    stack.undo();
    QCOMPARE(m_canvas->strokeCount(), 0);
    QVERIFY(!stack.canUndo());
    stack.redo();
    stack.redo();
    stack.redo();
    QVERIFY(m_canvas->drawing() == three);
    QCOMPARE(m_canvas->committedRaster(), threeRaster);
}

void TestCanvasView::clearIsOneUndoStep()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(30, 30));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(60, 30));
    const Drawing before = m_canvas->drawing();
    const QImage beforeRaster = m_canvas->committedRaster();

    m_canvas->replaceDrawing(Drawing(), QStringLiteral("Clear"));
    QCOMPARE(m_canvas->strokeCount(), 0);
    QCOMPARE(ink(m_canvas->committedRaster().pixel(30, 30)), 0);
    QCOMPARE(stack.count(), 3);

    stack.undo();
    QVERIFY(m_canvas->drawing() == before);
    QCOMPARE(m_canvas->committedRaster(), beforeRaster);
    // The strokes before the clear are still undoable one by one, and redo clears again.
    stack.undo();
    QCOMPARE(m_canvas->strokeCount(), 1);
    QCOMPARE(ink(m_canvas->committedRaster().pixel(60, 30)), 0);
    QVERIFY(ink(m_canvas->committedRaster().pixel(30, 30)) > 128);
    stack.redo();
    stack.redo();
    QCOMPARE(m_canvas->strokeCount(), 0);
    QCOMPARE(ink(m_canvas->committedRaster().pixel(30, 30)), 0);
    stack.undo();
    QCOMPARE(m_canvas->committedRaster(), beforeRaster);
    // After a resize the kept pixels no longer fit and the drawing is redrawn instead.
    stack.redo();
    m_canvas->setSize(QSizeF(500, 400));
    stack.undo();
    QVERIFY(m_canvas->drawing() == before);
    QVERIFY(m_canvas->committedRaster().width() >= 500 &&
            m_canvas->committedRaster().height() >= 400);
    QCOMPARE(m_canvas->committedRaster().copy(0, 0, 400, 300), beforeRaster.copy(0, 0, 400, 300));
}

void TestCanvasView::undoAndRedoAcrossManyClears_data()
{
    // Each round: a picture placed beneath (or not), strokes, a clear. Strokes across the
    // whole canvas fill the stroke undo pixels at once, so the pixels kept by older clears
    // are dropped and undoing those clears redraws from the strokes.
    QTest::addColumn<bool>("across");
    QTest::addColumn<int>("strokesPerRound");
    QTest::addColumn<bool>("withPicture");
    QTest::newRow("short strokes") << false << 2 << false;
    QTest::newRow("strokes across the canvas") << true << 3 << false;
    QTest::newRow("strokes across a picture") << true << 2 << true;
}

void TestCanvasView::undoAndRedoAcrossManyClears()
{
    QFETCH(bool, across);
    QFETCH(int, strokesPerRound);
    QFETCH(bool, withPicture);
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    const DrawingPicture pictures[] = {makePicture("PNG", QSize(64, 64)),
                                       makePicture("JPG", QSize(96, 64))};
    // The snapshot raster's image, and the display raster's where the screen has one of its
    // own (at two pixels per point).
    const qsizetype displaySide =
        qCeil(m_canvas->viewSide() * m_window->effectiveDevicePixelRatio());
    const qsizetype imageBytes =
        m_canvas->committedRaster().sizeInBytes() +
        (displaySide == m_canvas->snapshotSide() ? 0 : displaySide * displaySide * 4);
    // What each step leaves: the drawing and the snapshot raster.
    QList<Drawing> drawings{m_canvas->drawing()};
    QList<QImage> rasters{m_canvas->committedRaster()};
    const auto stepDone = [&] {
        drawings.append(m_canvas->drawing());
        rasters.append(m_canvas->committedRaster());
        // The budget, or the latest step's own pixels: image, picture and stroke undo pixels.
        QVERIFY(m_canvas->keptStepsBytes() <= (StrokeRaster::patchBudgetImages + 2) * imageBytes);
    };
    constexpr int rounds = 6;
    for (int round = 0; round < rounds; ++round) {
        if (withPicture) {
            QVERIFY(m_canvas->setPicture(pictures[round % 2], QStringLiteral("Place")));
            stepDone();
        }
        for (int i = 0; i < strokesPerRound; ++i) {
            const int k = round * strokesPerRound + i;
            if (across) {
                QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(4, 4 + 9 * k));
                QTest::mouseMove(m_window.get(), QPoint(380, 380));
                QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(764, 764 - 9 * k));
            } else {
                QTest::mouseClick(m_window.get(), Qt::LeftButton, {},
                                  QPoint(30 + 40 * i, 30 + 40 * round));
            }
            stepDone();
        }
        QVERIFY(m_canvas->replaceDrawing(Drawing(), QStringLiteral("Clear")));
        stepDone();
    }
    QCOMPARE(stack.count(), drawings.size() - 1);

    for (qsizetype i = drawings.size() - 1; i > 0; --i) {
        stack.undo();
        QVERIFY2(m_canvas->drawing() == drawings[i - 1], qPrintable(QString::number(i - 1)));
        QCOMPARE(m_canvas->committedRaster(), rasters[i - 1]);
    }
    for (qsizetype i = 1; i < drawings.size(); ++i) {
        stack.redo();
        QVERIFY2(m_canvas->drawing() == drawings[i], qPrintable(QString::number(i)));
        QCOMPARE(m_canvas->committedRaster(), rasters[i]);
    }
    // Going back and forth once more, from the pixels kept on the way.
    for (int i = 0; i < 3; ++i)
        stack.undo();
    for (int i = 0; i < 3; ++i)
        stack.redo();
    QCOMPARE(m_canvas->committedRaster(), rasters.last());
    // Steps that can no longer be redone let go of their pixels.
    stack.undo();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(700, 700));
    stack.clear();
    QCOMPARE(m_canvas->keptStepsBytes(), 0);
}

void TestCanvasView::assignmentRetiresOlderUndoSteps()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(30, 30));
    const Drawing restored = makeDrawing(4, 300);
    m_canvas->setDrawing(restored);

    // Undoing a stroke of the drawing that was replaced must not eat a restored stroke.
    stack.undo();
    QVERIFY(m_canvas->drawing() == restored);
    QCOMPARE(stack.count(), 0);

    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(250, 250));
    QCOMPARE(m_canvas->strokeCount(), 5);
    stack.undo();
    QVERIFY(m_canvas->drawing() == restored);
}

void TestCanvasView::pictureStepsUndoAndRedo_data()
{
    // Each step: what is done, then the picture expected after it ("" none, else its format);
    // every step is undone and redone again after the last.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("pictures");
    QTest::newRow("placed") << QStringList{"place PNG"} << QStringList{"PNG"};
    QTest::newRow("placed, replaced")
        << QStringList{"place PNG", "place JPG"} << QStringList{"PNG", "JPG"};
    QTest::newRow("placed, removed")
        << QStringList{"place JPG", "remove"} << QStringList{"JPG", ""};
    QTest::newRow("placed, stroke, clear")
        << QStringList{"place PNG", "stroke", "clear"} << QStringList{"PNG", "PNG", ""};
    QTest::newRow("stroke, placed beneath it")
        << QStringList{"stroke", "place JPG"} << QStringList{"", "JPG"};
}

void TestCanvasView::pictureStepsUndoAndRedo()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, pictures);
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    const DrawingPicture png = makePicture("PNG", QSize(64, 64)),
                         jpg = makePicture("JPG", QSize(64, 64));
    // What each step leaves: the drawing and the snapshot raster.
    QList<Drawing> drawings{m_canvas->drawing()};
    QList<QImage> rasters{m_canvas->committedRaster()};
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &step = steps[i];
        if (step == "place PNG")
            QVERIFY(m_canvas->setPicture(png, QStringLiteral("Place")));
        else if (step == "place JPG")
            QVERIFY(m_canvas->setPicture(jpg, QStringLiteral("Place")));
        else if (step == "remove")
            QVERIFY(m_canvas->setPicture(std::nullopt, QStringLiteral("Remove")));
        else if (step == "clear")
            QVERIFY(m_canvas->replaceDrawing(Drawing(), QStringLiteral("Clear")));
        else
            QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(500, 100));
        const std::optional<DrawingPicture> &picture = m_canvas->drawing().picture;
        QCOMPARE(picture.has_value(), !pictures[i].isEmpty());
        if (picture)
            QVERIFY(*picture == (pictures[i] == "PNG" ? png : jpg));
        drawings.append(m_canvas->drawing());
        rasters.append(m_canvas->committedRaster());
    }
    QCOMPARE(stack.count(), steps.size());
    // The picture shows in the snapshot raster beneath any ink: its top-left quadrant is red.
    if (!pictures.last().isEmpty())
        QVERIFY(near(m_canvas->committedRaster().pixel(100, 100), qRgb(200, 30, 30)));
    else
        QCOMPARE(m_canvas->committedRaster().pixel(100, 100), qRgb(255, 255, 255));

    for (qsizetype i = steps.size(); i > 0; --i) {
        stack.undo();
        QVERIFY2(m_canvas->drawing() == drawings[i - 1], qPrintable(steps[i - 1]));
        QCOMPARE(m_canvas->committedRaster(), rasters[i - 1]);
    }
    for (qsizetype i = 1; i <= steps.size(); ++i) {
        stack.redo();
        QVERIFY2(m_canvas->drawing() == drawings[i], qPrintable(steps[i - 1]));
        QCOMPARE(m_canvas->committedRaster(), rasters[i]);
    }
}

void TestCanvasView::eraserRemovesInkNotThePicture()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    // Wider than tall: it lies in a band across the middle of the document, white above and
    // below.
    QVERIFY(m_canvas->setPicture(makePicture("PNG", QSize(128, 64)), QStringLiteral("Place")));
    m_canvas->setTool(Tool{InkType::Pen, Qt::black, 30});
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(100, 300));
    QTest::mouseMove(m_window.get(), QPoint(400, 300));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(700, 300));
    m_canvas->setTool(Tool{InkType::Eraser, Qt::black, 20});
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(m_window.get(), QPoint(200, 450));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(200, 600));

    const QImage snapshot = m_canvas->renderSquare();
    QCOMPARE(snapshot.pixel(600, 300), qRgb(0, 0, 0));          // ink over the picture
    QVERIFY(near(snapshot.pixel(200, 300), qRgb(200, 30, 30))); // erased ink: the picture
    QVERIFY(near(snapshot.pixel(200, 450), qRgb(30, 30, 200))); // erased picture: still there
    QCOMPARE(snapshot.pixel(200, 150), qRgb(255, 255, 255));    // outside it: white
    // The same on screen.
    const qreal dpr = m_window->effectiveDevicePixelRatio();
    QTRY_VERIFY(
        near(m_window->grabWindow().pixel((QPointF(200, 300) * dpr).toPoint()), qRgb(200, 30, 30)));
    // The whole document at any size, drawn from the strokes: the same.
    const QImage large = m_canvas->renderDocument(1536);
    QCOMPARE(large.size(), QSize(1536, 1536));
    QVERIFY(near(large.pixel(400, 600), qRgb(200, 30, 30)));
    QCOMPARE(large.pixel(1200, 600), qRgb(0, 0, 0));

    // Taking the erasure back brings the ink back over the picture.
    stack.undo();
    QCOMPARE(m_canvas->renderSquare().pixel(200, 300), qRgb(0, 0, 0));
}

void TestCanvasView::changesAreRecordedForTheFile()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    const DrawingPicture picture = makePicture();
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(20, 10));
    stack.undo();
    m_canvas->setPicture(picture, QStringLiteral("Place"));
    m_canvas->replaceDrawing(Drawing(), QStringLiteral("Clear"));
    stack.undo();
    using Kind = DrawingChange::Kind;
    QList<Kind> kinds;
    const QList<DrawingChange> changes = m_canvas->takeChanges();
    for (const DrawingChange &change : changes)
        kinds.append(change.kind);
    QCOMPARE(kinds, (QList<Kind>{Kind::AddStroke, Kind::AddStroke, Kind::RemoveLastStroke,
                                 Kind::SetPicture, Kind::Clear, Kind::Replace}));
    // Replayed in order, they make the drawing.
    Drawing replayed;
    for (const DrawingChange &change : changes)
        QVERIFY(change.applyTo(replayed));
    QVERIFY(replayed == m_canvas->drawing());
    QVERIFY(m_canvas->takeChanges().isEmpty());

    // Unclaimed, a long run of changes stands as the drawing itself.
    for (int i = 0; i < 300; ++i)
        QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(10 + i, 200));
    const QList<DrawingChange> many = m_canvas->takeChanges();
    QVERIFY(many.size() < 300);
    Drawing fromMany = replayed;
    for (const DrawingChange &change : many)
        QVERIFY(change.applyTo(fromMany));
    QVERIFY(fromMany == m_canvas->drawing());
}

void TestCanvasView::restoringHoldsStrokesAndRefusesWholeDrawingChanges()
{
    QUndoStack stack;
    m_canvas->setUndoStack(&stack);
    m_canvas->setRestoring(true);
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(30, 30));
    QCOMPARE(m_canvas->strokeCount(), 1);
    QVERIFY(!m_canvas->replaceDrawing(Drawing(), QStringLiteral("Clear")));
    QVERIFY(!m_canvas->setPicture(makePicture(), QStringLiteral("Place")));
    QCOMPARE(stack.count(), 1);
    m_canvas->takeChanges();

    // The stored drawing lands beneath the stroke; nothing of it is a change for the file.
    const Drawing stored{makeDrawing(5, 300).strokes, makePicture()};
    QVERIFY(m_canvas->landRestored(stored, std::nullopt));
    QVERIFY(!m_canvas->isRestoring());
    QCOMPARE(m_canvas->strokeCount(), 6);
    QVERIFY(m_canvas->drawing().picture == stored.picture);
    QVERIFY(m_canvas->drawing().strokes.first() == stored.strokes.first());
    QVERIFY(m_canvas->takeChanges().isEmpty());
    // Its undo step takes back the stroke drawn meanwhile, not a stored one.
    stack.undo();
    QVERIFY(m_canvas->drawing() == stored);
    // A second landing (a late one) changes nothing.
    QVERIFY(!m_canvas->landRestored(Drawing(), std::nullopt));
    QVERIFY(m_canvas->drawing() == stored);
}

void TestCanvasView::pickerSelectionBecomesTool()
{
    ToolPicker picker;
    m_canvas->setTool(Tool{InkType::Pen, Qt::black, 10});
    picker.addObserver(m_canvas);
    picker.addObserver(m_canvas);
    // Adding does not impose the picker's tool; choosing does.
    picker.setSelectedTool(Tool{InkType::Marker, Qt::red, 5});
    QCOMPARE(m_canvas->tool(), (Tool{InkType::Marker, Qt::red, 5}));
    picker.setInkType(int(InkType::Eraser));
    picker.setWidth(1000);
    QCOMPARE(m_canvas->tool(), (Tool{InkType::Eraser, Qt::red, Tool::maximumWidth}));
    picker.setInkType(42);
    QCOMPARE(m_canvas->tool().inkType, InkType::Eraser);

    picker.removeObserver(m_canvas);
    picker.setColor(Qt::blue);
    QCOMPARE(m_canvas->tool().color, QColor(Qt::red));

    picker.addObserver(m_canvas);
    delete m_canvas; // a destroyed observer drops out
    picker.setColor(Qt::green);
}

void TestCanvasView::pickerShowsOnlyWhileCanvasFocused()
{
    ToolPicker picker;
    auto *other = new QQuickItem(m_window->contentItem());
    QSignalSpy visibleChanged(&picker, &ToolPicker::visibleChanged);

    picker.setVisible(true, m_canvas);
    QVERIFY(!picker.isVisible());
    m_canvas->forceActiveFocus();
    QVERIFY(picker.isVisible());
    other->forceActiveFocus();
    QVERIFY(!picker.isVisible());
    m_canvas->forceActiveFocus();
    QVERIFY(picker.isVisible());
    picker.setVisible(false, m_canvas);
    QVERIFY(!picker.isVisible());
    QCOMPARE(visibleChanged.count(), 4);
}

void TestCanvasView::toolKeysPickInkAndWidth_data()
{
    QTest::addColumn<qreal>("width");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("ink");
    QTest::addColumn<qreal>("expectedWidth");

    const int pen = int(InkType::Pen), pencil = int(InkType::Pencil);
    const int marker = int(InkType::Marker), eraser = int(InkType::Eraser);
    QTest::newRow("B N M") << 10.0 << "B N M" << marker << 10.0;
    QTest::newRow("M N B") << 10.0 << "M N B" << pen << 10.0;
    QTest::newRow("E") << 10.0 << "N E" << eraser << 10.0;
    QTest::newRow("E again goes back to the marker") << 10.0 << "M E E" << marker << 10.0;
    QTest::newRow("E again after the palette's eraser")
        << 10.0 << "N palette-eraser E" << pencil << 10.0;
    QTest::newRow("E E E") << 10.0 << "N E E E" << eraser << 10.0;
    QTest::newRow("B while erasing") << 10.0 << "M E B E E" << pen << 10.0;
    QTest::newRow("] to the next width") << 10.0 << "]" << pen << 20.0;
    QTest::newRow("] ] ] stops at the widest") << 10.0 << "] ] ]" << pen << 40.0;
    QTest::newRow("[ to the one below") << 10.0 << "[" << pen << 5.0;
    QTest::newRow("[ [ [ stops at the narrowest") << 5.0 << "[ [ [" << pen << 2.0;
    QTest::newRow("[ from between two widths") << 7.0 << "[" << pen << 5.0;
    QTest::newRow("] from between two widths") << 7.0 << "]" << pen << 10.0;
    QTest::newRow("] from beyond the widest") << 120.0 << "]" << pen << 120.0;
}

// B, N, M choose the pen, pencil and marker; E the eraser, and E again the ink before it;
// [ and ] step through the palette's widths. The canvas draws with the result.
void TestCanvasView::toolKeysPickInkAndWidth()
{
    QFETCH(qreal, width);
    QFETCH(QString, keys);
    QFETCH(int, ink);
    QFETCH(qreal, expectedWidth);

    ToolPicker picker;
    picker.addObserver(m_canvas);
    picker.setWidth(width);
    const QStringList inkKeys = picker.inkKeys();
    QCOMPARE(inkKeys, (QStringList{"B", "N", "M", "E"}));
    for (const QString &key : keys.split(QLatin1Char(' '))) {
        if (key == u"[")
            picker.narrower();
        else if (key == u"]")
            picker.wider();
        else if (key == u"palette-eraser")
            picker.setInkType(int(InkType::Eraser));
        else
            picker.pressInkKey(int(inkKeys.indexOf(key)));
    }
    QCOMPARE(picker.inkType(), ink);
    QCOMPARE(picker.width(), expectedWidth);
    QCOMPARE(m_canvas->tool(), picker.selectedTool());
}

void TestCanvasView::inkLandsUnderThePointerAtAnyZoom_data()
{
    QTest::addColumn<QPointF>("zoomAt");
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<QPointF>("pan");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<QPointF>("document");

    // The canvas's square is 768 points: fitted, one point per unit.
    QTest::newRow("fitted") << QPointF() << 1.0 << QPointF() << QPointF(100, 100)
                            << QPointF(100, 100);
    QTest::newRow("2x about the centre")
        << QPointF(384, 384) << 2.0 << QPointF() << QPointF(100, 100) << QPointF(242, 242);
    QTest::newRow("4x about a point, then panned") << QPointF(100, 200) << 4.0 << QPointF(-50, 30)
                                                   << QPointF(100, 100) << QPointF(112.5, 167.5);
    QTest::newRow("8x in the top-left corner")
        << QPointF(0, 0) << 8.0 << QPointF() << QPointF(400, 400) << QPointF(50, 50);
    QTest::newRow("8x, panned to the far corner") << QPointF(0, 0) << 8.0 << QPointF(-10000, -10000)
                                                  << QPointF(384, 384) << QPointF(720, 720);
}

// Wherever the view is, a stroke's points are the document points under the pointer, and
// the ink shows on screen under the pointer too.
void TestCanvasView::inkLandsUnderThePointerAtAnyZoom()
{
    QFETCH(QPointF, zoomAt);
    QFETCH(qreal, zoom);
    QFETCH(QPointF, pan);
    QFETCH(QPointF, pointer);
    QFETCH(QPointF, document);

    m_canvas->setTool(Tool{InkType::Pen, Qt::black, 4});
    m_canvas->zoomBy(zoomAt, zoom);
    m_canvas->panBy(pan);
    QCOMPARE(m_canvas->zoom(), zoom);

    const QPoint start = pointer.toPoint();
    QTest::mousePress(m_window.get(), Qt::LeftButton, {}, start);
    QTest::mouseMove(m_window.get(), start + QPoint(30, 0));
    QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, start + QPoint(60, 0));
    QCOMPARE(m_canvas->strokeCount(), 1);
    const Stroke &stroke = m_canvas->drawing().strokes.first();
    QCOMPARE(stroke.points.first().position(), document);
    QCOMPARE(stroke.points.last().position(), document + QPointF(60 / zoom, 0));

    // On screen, once the sharper raster of a zoomed view has landed or not.
    const auto underPointer = [&] {
        const QImage frame = m_window->grabWindow();
        const qreal dpr = m_window->effectiveDevicePixelRatio();
        const auto at = [&](QPoint p) {
            return qGray(frame.pixel((QPointF(p) * dpr).toPoint()));
        };
        return at(start + QPoint(30, 0)) < 64 && at(start + QPoint(30, 20)) > 192;
    };
    QVERIFY(underPointer());
    if (zoom > 1) {
        QTRY_VERIFY(m_canvas->isDetailShown());
        QVERIFY(underPointer());
    }
}

void TestCanvasView::spaceLeavesAKeyboardFocusedControlAlone_data()
{
    QTest::addColumn<bool>("visualFocus");
    QTest::addColumn<int>("strokes");
    // Reached with Tab, its focus ring showing: Space presses it, and the left button draws.
    QTest::newRow("control reached from the keyboard") << true << 1;
    // Clicked with the mouse: Space over the canvas is still the hand.
    QTest::newRow("control clicked") << false << 0;
}

void TestCanvasView::spaceLeavesAKeyboardFocusedControlAlone()
{
    QFETCH(bool, visualFocus);
    QFETCH(int, strokes);
    QWindow *window = m_window.get();
    auto *control = new QQuickItem(m_window->contentItem());
    control->setPosition(QPointF(780, 0));
    control->setSize(QSizeF(16, 16));
    control->setProperty("visualFocus", visualFocus);
    control->forceActiveFocus();
    QVERIFY(control->hasActiveFocus());
    m_canvas->zoomBy(QPointF(384, 384), 2);
    const QPoint from(300, 300), to(400, 350);
    QTest::mouseMove(window, from);
    QTest::keyPress(window, Qt::Key_Space);
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    QTest::mouseMove(window, (from + to) / 2);
    QTest::mouseMove(window, to);
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
    QTest::keyRelease(window, Qt::Key_Space);
    QCOMPARE(m_canvas->strokeCount(), strokes);
    delete control;
}

void TestCanvasView::gesturesZoomAndPan_data()
{
    QTest::addColumn<qreal>("startZoom"); // about the centre
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<qreal>("zoom");
    QTest::addColumn<QPointF>("probe");
    QTest::addColumn<QPointF>("document"); // what lies under the probe afterwards

    const qreal notch = std::pow(2.0, 0.25);
    // At 2x about the centre, item (0, 0) shows unit (192, 192).
    QTest::newRow("Ctrl+wheel up zooms about the pointer")
        << 1.0 << "ctrl-wheel-up" << notch << QPointF(200, 300) << QPointF(200, 300);
    QTest::newRow("Ctrl+wheel down at 2x zooms out about the pointer")
        << 2.0 << "ctrl-wheel-down" << 2 / notch << QPointF(200, 300) << QPointF(292, 342);
    QTest::newRow("Ctrl+wheel down when fitted stays fitted")
        << 1.0 << "ctrl-wheel-down" << 1.0 << QPointF(200, 300) << QPointF(200, 300);
    QTest::newRow("middle drag pans")
        << 2.0 << "middle-drag" << 2.0 << QPointF(0, 0) << QPointF(142, 167);
    QTest::newRow("Space and left drag pan")
        << 2.0 << "space-drag" << 2.0 << QPointF(0, 0) << QPointF(142, 167);
    QTest::newRow("two fingers drag pan")
        << 2.0 << "two-finger-drag" << 2.0 << QPointF(0, 0) << QPointF(142, 167);
    QTest::newRow("two fingers spread zoom about their centre")
        << 1.0 << "pinch-out" << 2.0 << QPointF(300, 300) << QPointF(300, 300);
    QTest::newRow("wheel pans a zoomed view")
        << 2.0 << "wheel-down" << 2.0 << QPointF(0, 0) << QPointF(192, 212);
    QTest::newRow("wheel leaves a fitted view")
        << 1.0 << "wheel-down" << 1.0 << QPointF(10, 10) << QPointF(10, 10);
    QTest::newRow("zoom in key about the centre")
        << 1.0 << "zoom-in" << 1.25 << QPointF(384, 384) << QPointF(384, 384);
    QTest::newRow("fit") << 4.0 << "fit" << 1.0 << QPointF(100, 100) << QPointF(100, 100);
}

// Each way to zoom or pan moves the view as a hand would expect, and draws nothing.
void TestCanvasView::gesturesZoomAndPan()
{
    QFETCH(qreal, startZoom);
    QFETCH(QString, gesture);
    QFETCH(qreal, zoom);
    QFETCH(QPointF, probe);
    QFETCH(QPointF, document);

    QWindow *window = m_window.get();
    m_canvas->zoomBy(QPointF(384, 384), startZoom);
    QSignalSpy viewChanged(m_canvas, &CanvasView::viewChanged);
    // The hand moves the document 100 points right and 50 down: at 2x, 50 and 25 units.
    const QPoint from(300, 300), to(400, 350);
    if (gesture == u"ctrl-wheel-up") {
        sendWheel(window, QPointF(200, 300), QPoint(0, 120), Qt::ControlModifier);
    } else if (gesture == u"ctrl-wheel-down") {
        sendWheel(window, QPointF(200, 300), QPoint(0, -120), Qt::ControlModifier);
    } else if (gesture == u"middle-drag") {
        QTest::mousePress(window, Qt::MiddleButton, {}, from);
        QTest::mouseMove(window, (from + to) / 2);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::MiddleButton, {}, to);
    } else if (gesture == u"space-drag") {
        QTest::mouseMove(window, from); // over the canvas
        QTest::keyPress(window, Qt::Key_Space);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        QTest::mouseMove(window, (from + to) / 2);
        QTest::mouseMove(window, to);
        QTest::mouseRelease(window, Qt::LeftButton, {}, to);
        QTest::keyRelease(window, Qt::Key_Space);
    } else if (gesture == u"two-finger-drag" || gesture == u"pinch-out") {
        QPointingDevice *screen = QTest::createTouchDevice();
        const bool pinch = gesture == u"pinch-out";
        // Around (300, 300): 50 points apart, then 100 apart or moved with the hand.
        const QPoint a(275, 300), b(325, 300);
        const QPoint shift = pinch ? QPoint() : to - from;
        const QPoint spread = pinch ? QPoint(25, 0) : QPoint();
        QTest::touchEvent(window, screen).press(0, a).press(1, b);
        QTest::touchEvent(window, screen)
            .move(0, a + shift / 2 - spread / 2)
            .move(1, b + shift / 2 + spread / 2);
        QTRY_VERIFY(!viewChanged.isEmpty());
        QTest::touchEvent(window, screen).move(0, a + shift - spread).move(1, b + shift + spread);
        QTRY_VERIFY(viewChanged.size() >= 2);
        QTest::touchEvent(window, screen)
            .release(0, a + shift - spread)
            .release(1, b + shift + spread);
    } else if (gesture == u"wheel-down") {
        sendWheel(window, QPointF(200, 300), QPoint(0, -120), Qt::NoModifier);
    } else if (gesture == u"zoom-in") {
        m_canvas->zoomIn();
    } else if (gesture == u"fit") {
        m_canvas->fitToView();
    }

    QCOMPARE(m_canvas->strokeCount(), 0);
    QVERIFY(!m_canvas->isStrokeInProgress());
    QVERIFY2(qAbs(m_canvas->zoom() - zoom) < 1e-9, qPrintable(QString::number(m_canvas->zoom())));
    const QPointF under = m_canvas->toDocument(probe);
    QVERIFY2(QLineF(under, document).length() < 0.01,
             qPrintable(QStringLiteral("%1, %2").arg(under.x()).arg(under.y())));
    QCOMPARE(m_canvas->isFitted(), zoom == 1);
    // After a pan the left button draws again.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(500, 500));
    QCOMPARE(m_canvas->strokeCount(), 1);
}

void TestCanvasView::zoomedInkIsDrawnAtScreenResolution_data()
{
    QTest::addColumn<bool>("drawnWhileZoomed");
    QTest::newRow("drawn before zooming in") << false;
    QTest::newRow("drawn while zoomed in") << true;
}

// A 2-unit line zoomed 8x is 16 points of ink with edges a pixel or two wide: drawn again at
// the zoomed scale, not the fitted raster stretched (whose edges would blur over 8 points).
void TestCanvasView::zoomedInkIsDrawnAtScreenResolution()
{
    QFETCH(bool, drawnWhileZoomed);
    const Stroke line =
        makeStroke({QPointF(300, 384), QPointF(468, 384)}, Tool{InkType::Pen, Qt::black, 2});
    // Out of the way, in the right-hand strip, but still in the drawing.
    Drawing drawing = makeDrawing(200, 160);
    for (Stroke &stroke : drawing.strokes)
        for (StrokePoint &point : stroke.points)
            point.x += 600;
    if (!drawnWhileZoomed)
        drawing.strokes.append(line);
    m_canvas->setDrawing(drawing);
    m_canvas->zoomBy(QPointF(384, 384), 8);
    QTRY_VERIFY(m_canvas->isDetailShown());
    if (drawnWhileZoomed) {
        QUndoStack stack;
        m_canvas->setUndoStack(&stack);
        QSignalSpy rendered(m_canvas, &CanvasView::detailRasterChanged);
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(100, 384));
        QTest::mouseMove(m_window.get(), QPoint(300, 384));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(600, 384));
        m_canvas->setTool(Tool{InkType::Pen, Qt::black, 2});
        stack.undo();
        QTest::mousePress(m_window.get(), Qt::LeftButton, {}, QPoint(40, 384));
        QTest::mouseMove(m_window.get(), QPoint(300, 384));
        QTest::mouseRelease(m_window.get(), Qt::LeftButton, {}, QPoint(700, 384));
        // Painted into the sharp raster at once, and taken back from it: nothing redrawn.
        QCOMPARE(rendered.size(), 0);
        m_canvas->setUndoStack(nullptr);
    }
    const QImage frame = m_window->grabWindow();
    const qreal dpr = m_window->effectiveDevicePixelRatio();
    const Profile p = profile(frame, int(384 * dpr), int(340 * dpr), int(430 * dpr));
    QVERIFY2(qAbs(p.dark - 16 * dpr) <= 2 * dpr && p.grey <= 4,
             qPrintable(QStringLiteral("%1 dark, %2 grey").arg(p.dark).arg(p.grey)));
}

// The request picture is the whole document at its own size whatever the view shows.
void TestCanvasView::requestPictureIgnoresTheView()
{
    m_canvas->setDrawing(makeDrawing(30));
    const QImage before = m_canvas->renderSquare();
    m_canvas->zoomBy(QPointF(100, 600), 6);
    m_canvas->panBy(QPointF(-120, 40));
    QTRY_VERIFY(m_canvas->isDetailShown());
    QCOMPARE(m_canvas->renderSquare(), before);
    QCOMPARE(m_canvas->committedRaster().size(), QSize(768, 768));

    // A stroke drawn zoomed in goes into the request picture where it lies in the document.
    m_canvas->setTool(Tool{InkType::Pen, Qt::black, 4});
    QTest::mouseClick(m_window.get(), Qt::LeftButton, {}, QPoint(300, 300));
    const QPoint at = m_canvas->toDocument(QPointF(300, 300)).toPoint();
    QVERIFY(ink(m_canvas->committedRaster().pixel(at)) > 128);
    m_canvas->fitToView();
    QVERIFY(!m_canvas->isDetailShown());
    QCOMPARE(m_canvas->committedRaster().size(), QSize(768, 768));
}

// The item is wider than its square: zoomed in, the document beside the square is not shown
// there.
void TestCanvasView::zoomedDocumentStaysInTheSquare()
{
    m_canvas->setBackgroundColor(QColor(128, 128, 128));
    Drawing drawing;
    drawing.picture = makePicture("PNG", QSize(64, 32)); // from y = 192 to 576
    m_canvas->setDrawing(drawing);
    m_canvas->zoomBy(QPointF(384, 384), 2);
    QTRY_VERIFY(m_canvas->isDetailShown());
    const QImage frame = m_window->grabWindow();
    const qreal dpr = m_window->effectiveDevicePixelRatio();
    const auto at = [&](QPointF p) {
        return frame.pixel((p * dpr).toPoint());
    };
    QVERIFY(near(at(QPointF(760, 400)), qRgb(200, 200, 30)));
    QCOMPARE(at(QPointF(790, 400)), qRgb(128, 128, 128));
}

QTEST_MAIN(TestCanvasView)
#include "tst_canvasview.moc"

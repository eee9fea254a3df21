#include "canvasview.h"
#include "drawingcanvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingtesthelpers.h"
#include "drawingwriter.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QUndoStack>
#include <QtTest>

#include <atomic>
#include <memory>
#include <semaphore>

namespace {

Drawing drawingOf(int strokes)
{
    return makeDrawing(strokes, 300, 4);
}

} // namespace

// The drawing's way off the GUI thread: the file writer and the snapshot encodes.
class TestDrawingSave : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

private slots:
    void writerKeepsOnlyTheLatestDrawing();
    void quitWaitsForTheLastWrite();
    void quitWritesADrawingWhoseSnapshotIsEncoding();
    void heldWritesWaitAndCoalesce();
    void snapshotsLandInOrder();
    void longStrokeOffersLiveSnapshotsAndOneSave();
};

void TestDrawingSave::writerKeepsOnlyTheLatestDrawing()
{
    std::binary_semaphore firstStarted(0), releaseFirst(0);
    QList<int> written; // stroke counts, writer thread until waitForIdle() returns
    DrawingWriter writer([&](const Drawing &drawing) {
        if (written.isEmpty()) {
            firstStarted.release();
            releaseFirst.acquire();
        }
        written.append(int(drawing.strokes.size()));
    });
    writer.save(drawingOf(1));
    firstStarted.acquire();
    // Ten changes while the first write runs: one write follows, of the last of them.
    for (int i = 2; i <= 11; ++i)
        writer.save(drawingOf(i));
    releaseFirst.release();
    writer.waitForIdle();
    QCOMPARE(written, (QList<int>{1, 11}));
    QCOMPARE(writer.writeCount(), 2u);
}

void TestDrawingSave::quitWaitsForTheLastWrite()
{
    TemporaryHome home;
    const Drawing latest = makeDrawing(400, 768, 40);
    {
        DrawingCanvasViewModel viewModel(nullptr);
        for (int i = 1; i < 40; ++i)
            viewModel.writer().save(makeDrawing(i * 10, 768, 40));
        viewModel.writer().save(latest);
    }
    QVERIFY(Drawing::fromData(readFile(home.drawingFile())) == latest);
}

void TestDrawingSave::quitWritesADrawingWhoseSnapshotIsEncoding()
{
    TemporaryHome home;
    StdoutCapture quiet;
    const Drawing drawing = makeDrawing(300, 768, 40);
    {
        auto *canvas = new CanvasView;
        DrawingCanvasViewModel viewModel(canvas);
        canvas->setSize(QSizeF(768, 768));
        canvas->setDrawing(drawing);
        // The file is handed to the writer when the snapshot is delivered; quitting first
        // must not lose it.
        viewModel.updateDrawingData();
    }
    QVERIFY(Drawing::fromData(readFile(home.drawingFile())) == drawing);
}

void TestDrawingSave::heldWritesWaitAndCoalesce()
{
    std::atomic<int> lastWritten = 0;
    DrawingWriter writer([&](const Drawing &d) { lastWritten = int(d.strokes.size()); });
    writer.setHeld(true);
    writer.save(drawingOf(3));
    writer.save(drawingOf(4));
    writer.waitForIdle(); // a held write does not count as pending work
    QTest::qWait(30);
    QCOMPARE(writer.writeCount(), 0u);
    writer.setHeld(false);
    writer.waitForIdle();
    QCOMPARE(writer.writeCount(), 1u);
    QCOMPARE(lastWritten.load(), 4);
}

void TestDrawingSave::snapshotsLandInOrder()
{
    TemporaryHome home;
    StdoutCapture quiet;
    QUndoStack undoStack;
    auto *canvas = new CanvasView;
    DrawingCanvasViewModel viewModel(canvas);
    QQuickWindow window;
    window.resize(400, 400);
    canvas->setParentItem(window.contentItem());
    canvas->setSize(QSizeF(400, 400));

    // Stroke i lies on row 10 + 12 i: the number of inked rows tells which snapshot it is.
    QList<int> seen;
    connect(&viewModel, &DrawingCanvasViewModel::drawingDataChanged, &viewModel, [&] {
        const QImage image = QImage::fromData(viewModel.drawingDataBytes(), "JPG");
        int rows = 0;
        for (int i = 0; i < 30; ++i)
            rows += qGray(image.pixel(200, 10 + 12 * i)) < 128;
        seen.append(rows);
    });
    Drawing drawing;
    for (int i = 0; i < 30; ++i) {
        drawing.strokes.append(makeStroke({QPointF(20, 10 + 12 * i), QPointF(380, 10 + 12 * i)}));
        canvas->setDrawing(drawing);
        viewModel.updateDrawingData();
    }
    QTRY_COMPARE(seen.value(seen.size() - 1), 30);
    for (qsizetype i = 1; i < seen.size(); ++i)
        QVERIFY2(seen[i] > seen[i - 1],
                 qPrintable(QStringLiteral("snapshot %1 after %2").arg(seen[i]).arg(seen[i - 1])));
    viewModel.waitForSaves();
    QVERIFY(Drawing::fromData(readFile(home.drawingFile())) == drawing);
}

void TestDrawingSave::longStrokeOffersLiveSnapshotsAndOneSave()
{
    TemporaryHome home;
    StdoutCapture quiet;
    QUndoStack undoStack;
    auto *canvas = new CanvasView;
    canvas->setUndoStack(&undoStack);
    DrawingCanvasViewModel viewModel(canvas);
    QQuickWindow window;
    // As large as the document: a point on screen is a pixel of the snapshot.
    window.resize(768, 768);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *bridge = new DrawingCanvasView(window.contentItem());
    bridge->setSize(QSizeF(768, 768));
    bridge->setViewModel(&viewModel);

    QList<QByteArray> live;
    int changes = 0;
    connect(&viewModel, &DrawingCanvasViewModel::liveStrokeChanged, &viewModel, [&] { ++changes; });
    connect(&viewModel, &DrawingCanvasViewModel::liveSnapshot, &viewModel,
            [&](const QByteArray &jpeg) { live.append(jpeg); });
    QSignalSpy published(&viewModel, &DrawingCanvasViewModel::drawingDataChanged);

    // One second of drawing, a point every 10 ms, left to right along y = 200; a live
    // picture asked for every 128 ms, as the session asks when it could send one.
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(20, 200));
    QElapsedTimer stroke;
    stroke.start();
    QElapsedTimer asked;
    asked.start();
    int requested = 0;
    int x = 20;
    while (stroke.elapsed() < 1000) {
        x = 20 + int(stroke.elapsed() * 340 / 1000);
        QTest::mouseMove(&window, QPoint(x, 200));
        QTest::qWait(10);
        if (asked.elapsed() >= 128) {
            viewModel.requestLiveSnapshot();
            ++requested;
            asked.restart();
        }
    }
    viewModel.requestLiveSnapshot();
    ++requested;
    // One answer per request, nothing encoded unasked; the last shows the stroke's end.
    QTRY_COMPARE(live.size(), requested);
    QVERIFY2(changes > requested, qPrintable(QString::number(changes)));
    QVERIFY(qGray(QImage::fromData(live.last(), "JPG").pixel(x - 2, 200)) < 64);
    QCOMPARE(published.count(), 0);
    QCOMPARE(undoStack.count(), 0);
    QVERIFY(!QFile::exists(home.drawingFile()));
    // Each snapshot shows the stroke as far as it had come; the last one nearly all of it.
    const QImage last = QImage::fromData(live.last(), "JPG");
    QCOMPARE(last.size(), QSize(768, 768));
    QVERIFY(qGray(last.pixel(30, 200)) < 64);
    QVERIFY(qGray(last.pixel(350, 200)) < 64);
    QVERIFY(qGray(last.pixel(200, 300)) > 250);
    const QImage first = QImage::fromData(live.first(), "JPG");
    QVERIFY(qGray(first.pixel(370, 200)) > 250);

    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(380, 200));
    QTRY_COMPARE(published.count(), 1);
    viewModel.waitForSaves();
    QCOMPARE(viewModel.writer().writeCount(), 1u);
    QCOMPARE(Drawing::fromData(readFile(home.drawingFile())).value_or(Drawing()).strokes.size(), 1);
    // After the stroke's end there is nothing live: the answer is empty.
    viewModel.requestLiveSnapshot();
    QTRY_COMPARE(live.size(), requested + 1);
    QVERIFY(live.last().isEmpty());
    delete bridge;
}

QTEST_MAIN(TestDrawingSave)
#include "tst_drawingsave.moc"

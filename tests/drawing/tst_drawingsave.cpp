#include "canvasview.h"
#include "drawingcanvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingfile.h"
#include "drawingtesthelpers.h"
#include "drawingwriter.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QUndoStack>
#include <QtTest>

#include <memory>
#include <mutex>

namespace {

Drawing drawingOf(int strokes)
{
    return makeDrawing(strokes, 300, 4);
}

// Console lines printed by a writer, from its thread.
struct Lines
{
    QStringList taken()
    {
        std::lock_guard lock(mutex);
        return lines;
    }
    QList<ConsoleLevel> takenLevels()
    {
        std::lock_guard lock(mutex);
        return levels;
    }
    DrawingWriter::Printer printer()
    {
        return [this](ConsoleLevel level, const QString &line) {
            std::lock_guard lock(mutex);
            lines.append(line);
            levels.append(level);
        };
    }
    std::mutex mutex;
    QStringList lines;
    QList<ConsoleLevel> levels;
};

} // namespace

// The drawing's way off the GUI thread: the file writer and the snapshot encodes.
class TestDrawingSave : public QObject
{
    Q_OBJECT

public:
    static void initMain() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

private slots:
    void init() { m_home = std::make_unique<TemporaryHome>(); }
    void cleanup() { m_home.reset(); }

    void aChangeAppendsOnlyItsRecord();
    void writerKeepsEveryChangeInOrder();
    void nothingIsWrittenBeforeTheStoredFileIsKnown();
    void quitWritesWhatIsPending();
    void aFailedWriteLosesNothing();
    void writerRetriesWhatFailed();
    void documentKeepsAnUnsavedDrawingAndSavesItLater();
    void quitWritesADrawingWhoseSnapshotIsEncoding();
    void snapshotsLandInOrder();
    void longStrokeOffersLiveSnapshotsAndOneSave();
    void liveErasingShowsThePictureBeneath();

private:
    QString path() const { return m_home->path() + QStringLiteral("/drawing"); }
    std::unique_ptr<TemporaryHome> m_home;
};

void TestDrawingSave::aChangeAppendsOnlyItsRecord()
{
    // A large stored drawing: its record is the file's first and only one.
    const Drawing stored = makeDrawing(2000, 768, 20);
    QVERIFY(writeFile(path(), stored.dataRepresentation()));
    const QByteArray before = readFile(path());
    DrawingJournal journal(path());
    journal.open(DrawingFile::read(before));

    const Stroke stroke = makeStroke({QPointF(10, 10), QPointF(300, 40)});
    QString error;
    QVERIFY2(journal.write({DrawingChange::addStroke(stroke)}, &error), qPrintable(error));
    const QByteArray after = readFile(path());
    // The stroke's record and nothing else: the drawing before it is not written again.
    const QByteArray record = DrawingFile::changeRecord(DrawingChange::addStroke(stroke));
    QCOMPARE(after.size(), before.size() + record.size());
    QVERIFY(after.startsWith(before));
    QCOMPARE(journal.bytesWritten(), quint64(record.size()));
    Drawing expected = stored;
    expected.strokes.append(stroke);
    QVERIFY(Drawing::fromData(after) == expected);

    // Undo and a clear are records of their own too.
    QVERIFY(journal.write({DrawingChange::removeLastStroke(), DrawingChange::clear()}, &error));
    QCOMPARE(readFile(path()).size(), after.size() + 2 * DrawingFile::recordOverhead);
    QVERIFY(Drawing::fromData(readFile(path())) == Drawing());
}

void TestDrawingSave::writerKeepsEveryChangeInOrder()
{
    Lines lines;
    Drawing expected;
    {
        DrawingWriter writer(path(), lines.printer());
        writer.open(std::nullopt);
        // Many small batches while earlier ones are being written: none is dropped, and each
        // applies to what came before it.
        for (int i = 0; i < 60; ++i) {
            QList<DrawingChange> batch{
                DrawingChange::addStroke(makeStroke({QPointF(i, 10), QPointF(i + 50, 60)}))};
            if (i % 7 == 3)
                batch.append(DrawingChange::removeLastStroke());
            if (i == 30)
                batch.append(DrawingChange::clear());
            if (i == 40)
                batch.append(DrawingChange::setPicture(makePicture("JPG")));
            for (const DrawingChange &change : batch)
                change.applyTo(expected);
            writer.append(batch);
        }
        writer.waitForIdle();
        QVERIFY(Drawing::fromData(readFile(path())) == expected);
    }
    QVERIFY(!lines.taken().isEmpty());
    for (const QString &line : lines.taken())
        QCOMPARE(line, QStringLiteral("Drawing saved successfully to ") +
                           QUrl::fromLocalFile(path()).toString());
    // A write that went through is no news: a debug line, off unless asked for.
    QVERIFY(!lines.takenLevels().contains(ConsoleLevel::Error));
    QVERIFY(expected.picture);
}

void TestDrawingSave::nothingIsWrittenBeforeTheStoredFileIsKnown()
{
    const Drawing stored = drawingOf(40);
    QVERIFY(writeFile(path(), stored.dataRepresentation()));
    const QByteArray bytes = readFile(path());
    Lines lines;
    DrawingWriter writer(path(), lines.printer());
    const Stroke stroke = makeStroke({QPointF(1, 2), QPointF(30, 40)});
    writer.append({DrawingChange::addStroke(stroke)});
    writer.waitForIdle();
    QCOMPARE(readFile(path()), bytes);
    QVERIFY(lines.taken().isEmpty());

    // Once it is known, the change goes on top of it.
    writer.open(DrawingFile::read(bytes));
    writer.waitForIdle();
    Drawing expected = stored;
    expected.strokes.append(stroke);
    QVERIFY(Drawing::fromData(readFile(path())) == expected);
}

void TestDrawingSave::quitWritesWhatIsPending()
{
    QVERIFY(writeFile(path(), drawingOf(5).dataRepresentation()));
    const QByteArray bytes = readFile(path());
    Drawing expected = drawingOf(5);
    {
        Lines lines;
        DrawingWriter writer(path(), lines.printer());
        writer.open(DrawingFile::read(bytes));
        for (int i = 0; i < 200; ++i) {
            const Stroke stroke = makeStroke({QPointF(i, 0), QPointF(i, 700)});
            expected.strokes.append(stroke);
            writer.append({DrawingChange::addStroke(stroke)});
        }
    }
    QVERIFY(Drawing::fromData(readFile(path())) == expected);

    // Never told what the file holds: it is left alone, and one line says so.
    const QByteArray written = readFile(path());
    Lines lines;
    {
        DrawingWriter writer(path(), lines.printer());
        writer.append({DrawingChange::clear()});
    }
    QCOMPARE(readFile(path()), written);
    QCOMPARE(lines.taken().size(), 1);
    QVERIFY(lines.taken().first().startsWith(QStringLiteral("Error saving drawing: ")));
}

void TestDrawingSave::aFailedWriteLosesNothing()
{
    QVERIFY(writeFile(path(), drawingOf(3).dataRepresentation()));
    DrawingJournal journal(path());
    journal.open(DrawingFile::read(readFile(path())));
    // The file's name taken by a folder: nothing can be appended or renamed over it.
    QVERIFY(QFile::remove(path()));
    QVERIFY(QDir().mkpath(path()));
    const Stroke first = makeStroke({QPointF(5, 5), QPointF(90, 90)});
    QString error;
    QVERIFY(!journal.write({DrawingChange::addStroke(first)}, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!error.contains(QLatin1Char('\n')));

    // Once the way is free, the next write brings the file up to date whole.
    QVERIFY(QDir(path()).removeRecursively());
    const Stroke second = makeStroke({QPointF(50, 5), QPointF(90, 190)});
    QVERIFY2(journal.write({DrawingChange::addStroke(second)}, &error), qPrintable(error));
    Drawing expected = drawingOf(3);
    expected.strokes << first << second;
    QVERIFY(Drawing::fromData(readFile(path())) == expected);
}

void TestDrawingSave::writerRetriesWhatFailed()
{
    Lines lines;
    QStringList statuses;
    std::mutex statusMutex;
    const auto status = [&](const QString &error) {
        std::lock_guard lock(statusMutex);
        statuses.append(error);
    };
    const auto takenStatuses = [&] {
        std::lock_guard lock(statusMutex);
        return statuses;
    };
    // The folder's name taken by a file: the first write cannot create the drawing file.
    const QString folder = m_home->path() + QStringLiteral("/blocked");
    QVERIFY(writeFile(folder, "not a folder"));
    const QString file = folder + QStringLiteral("/drawing");
    const Drawing drawing = drawingOf(4);
    {
        DrawingWriter writer(file, lines.printer(), status);
        writer.open(std::nullopt);
        writer.append({DrawingChange::replace(drawing)});
        writer.waitForIdle();
        QVERIFY(writer.hasFailed());
        QCOMPARE(takenStatuses().size(), 1);
        QVERIFY(!takenStatuses().first().isEmpty());
        QCOMPARE(lines.takenLevels(), QList<ConsoleLevel>{ConsoleLevel::Error});
        QCOMPARE(lines.taken().first(),
                 QStringLiteral("Error saving drawing: ") + takenStatuses().first());

        // Still blocked: a retry fails again, and says so on screen, not again on the console.
        writer.retry();
        writer.waitForIdle();
        QCOMPARE(takenStatuses().size(), 2);
        QVERIFY(writer.hasFailed());
        QCOMPARE(lines.taken().size(), 1);

        // Free again: a retry with no new change writes the drawing the journal kept.
        QVERIFY(QFile::remove(folder));
        writer.retry();
        writer.waitForIdle();
        QCOMPARE(takenStatuses().size(), 3);
        QCOMPARE(takenStatuses().last(), QString());
        QVERIFY(!writer.hasFailed());
        QVERIFY(Drawing::fromData(readFile(file)) == drawing);

        // Nothing failed: a retry writes nothing.
        writer.retry();
        writer.waitForIdle();
        QCOMPARE(writer.writeCount(), quint64(3));
    }

    // Failed until the end: the writer tries once more as it goes.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(writeFile(folder, "not a folder"));
    {
        DrawingWriter writer(file, lines.printer(), status);
        writer.open(std::nullopt);
        writer.append({DrawingChange::replace(drawing)});
        writer.waitForIdle();
        QVERIFY(writer.hasFailed());
        QVERIFY(QFile::remove(folder));
    }
    QVERIFY(Drawing::fromData(readFile(file)) == drawing);
}

void TestDrawingSave::documentKeepsAnUnsavedDrawingAndSavesItLater()
{
    StdoutCapture quiet;
    // The data folder's name taken by a file: the drawing file cannot be made.
    QVERIFY(writeFile(m_home->data(), "not a folder"));
    auto *canvas = new CanvasView;
    DrawingCanvasViewModel viewModel(canvas);
    viewModel.setSaveRetryInterval(std::chrono::milliseconds(20));
    canvas->setSize(QSizeF(400, 400));
    QSignalSpy errorChanged(&viewModel, &DrawingCanvasViewModel::saveErrorChanged);

    const Drawing drawing = drawingOf(3);
    canvas->replaceDrawing(drawing, QStringLiteral("Paste"));
    viewModel.updateDrawingData();
    QTRY_VERIFY(!viewModel.saveError().isEmpty());
    QVERIFY2(viewModel.saveError().contains(m_home->data()), qPrintable(viewModel.saveError()));
    QVERIFY(!QFileInfo(m_home->drawingFile()).exists());
    // Tried again and again, failing the same way: said once.
    QTRY_VERIFY(viewModel.writer().writeCount() >= 3);
    QCOMPARE(errorChanged.count(), 1);

    // A change made meanwhile is kept too.
    const Stroke more = makeStroke({QPointF(20, 20), QPointF(200, 220)});
    canvas->replaceDrawing(Drawing{drawing.strokes + QList<Stroke>{more}}, QStringLiteral("Paste"));
    viewModel.updateDrawingData();

    // Once the folder can be made, the next try writes the whole drawing, unasked.
    QVERIFY(QFile::remove(m_home->data()));
    QTRY_VERIFY(viewModel.saveError().isEmpty());
    QCOMPARE(errorChanged.count(), 2);
    QVERIFY(Drawing::fromData(readFile(m_home->drawingFile())) == canvas->drawing());
    QCOMPARE(canvas->drawing().strokes.size(), 4);
}

void TestDrawingSave::quitWritesADrawingWhoseSnapshotIsEncoding()
{
    StdoutCapture quiet;
    const Drawing drawing = makeDrawing(300, 768, 40);
    {
        auto *canvas = new CanvasView;
        DrawingCanvasViewModel viewModel(canvas);
        canvas->setSize(QSizeF(768, 768));
        canvas->setDrawing(drawing);
        // The changes are handed to the writer when the snapshot is delivered; quitting
        // first must not lose them.
        viewModel.updateDrawingData();
    }
    QVERIFY(Drawing::fromData(readFile(m_home->drawingFile())) == drawing);
}

void TestDrawingSave::snapshotsLandInOrder()
{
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
    QVERIFY(Drawing::fromData(readFile(m_home->drawingFile())) == drawing);
}

void TestDrawingSave::longStrokeOffersLiveSnapshotsAndOneSave()
{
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
    for (qint64 next = 10; stroke.elapsed() < 1000; next += 10) {
        x = 20 + int(stroke.elapsed() * 340 / 1000);
        QTest::mouseMove(&window, QPoint(x, 200));
        // The hand's pace, with the event loop running meanwhile.
        QVERIFY(QTest::qWaitFor([&] { return stroke.elapsed() >= next; }));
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
    QVERIFY(!QFile::exists(m_home->drawingFile()));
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
    QCOMPARE(Drawing::fromData(readFile(m_home->drawingFile())).value_or(Drawing()).strokes.size(),
             1);
    // After the stroke's end there is nothing live: the answer is empty.
    viewModel.requestLiveSnapshot();
    QTRY_COMPARE(live.size(), requested + 1);
    QVERIFY(live.last().isEmpty());
    delete bridge;
}

void TestDrawingSave::liveErasingShowsThePictureBeneath()
{
    StdoutCapture quiet;
    auto *canvas = new CanvasView;
    DrawingCanvasViewModel viewModel(canvas);
    QQuickWindow window;
    window.resize(768, 768);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    canvas->setParentItem(window.contentItem());
    canvas->setSize(QSizeF(768, 768));
    // Red over the top-left quadrant of the document, with black ink across it.
    QVERIFY(canvas->setPicture(makePicture("PNG", QSize(64, 64)), QStringLiteral("Place")));
    canvas->setDrawing(Drawing{
        {makeStroke({QPointF(50, 200), QPointF(350, 200)}, Tool{InkType::Pen, Qt::black, 40})},
        canvas->drawing().picture});
    QList<QByteArray> live;
    connect(&viewModel, &DrawingCanvasViewModel::liveSnapshot, &viewModel,
            [&](const QByteArray &jpeg) { live.append(jpeg); });

    canvas->setTool(Tool{InkType::Eraser, Qt::black, 20});
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(100, 200));
    for (int x = 110; x <= 300; x += 10)
        QTest::mouseMove(&window, QPoint(x, 200));
    // Live pictures are encoded when asked for (by the request gate).
    viewModel.requestLiveSnapshot();
    QTRY_VERIFY(!live.isEmpty());
    QVERIFY(near(QImage::fromData(live.last(), "JPG").pixel(200, 200), qRgb(200, 30, 30)));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(300, 200));
}

QTEST_MAIN(TestDrawingSave)
#include "tst_drawingsave.moc"

// The cost of one stroke on its way from the canvas to drawingData and the drawing file,
// on a 768 x 768 canvas holding 50, 500 or 5,000 committed strokes, phase by phase; and the
// cost of one frame while a stroke is in progress.
//
// Run: QT_QPA_PLATFORM=offscreen ./bench_drawing

#include "allocator.h"
#include "benchdrawing.h"
#include "canvasview.h"
#include "drawingcanvasviewmodel.h"
#include "drawingwriter.h"
#include "jpegencoder.h"
#include "liveimage.h"
#include "localservice.h"
#include "strokepainter.h"
#include "strokeraster.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QUndoStack>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int side = 768;

void sendMouse(QWindow *window, QEvent::Type type, QPointF pos)
{
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, pos, window->mapToGlobal(pos), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

// A canvas of side x side in an offscreen window, with the document around it.
struct Fixture
{
    explicit Fixture(int strokes)
    {
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
        auto *canvas = new CanvasView;
        viewModel = std::make_unique<DrawingCanvasViewModel>(canvas);
        canvas->setUndoStack(&undoStack);
        window.resize(side, side);
        canvas->setParentItem(window.contentItem());
        canvas->setSize(QSizeF(side, side));
        window.show();
        canvas->setDrawing(benchDrawing(strokes));
    }
    CanvasView *canvas() const { return viewModel->canvasView(); }

    // A 20-point stroke across the middle, up to its last point; or one from the top edge
    // to the bottom edge, which changes every row of the snapshot.
    enum class Path { Across, Down };
    void beginStroke(Path path = Path::Across)
    {
        m_path = path;
        for (int k = 0; k < 20; ++k)
            sendMouse(&window, k ? QEvent::MouseMove : QEvent::MouseButtonPress, pointOnPath(k));
    }
    void endStroke() { sendMouse(&window, QEvent::MouseButtonRelease, pointOnPath(20)); }
    QPointF pointOnPath(int k) const
    {
        const qreal wobble = (k % 4) * 5;
        if (m_path == Path::Across)
            return k == 20 ? QPointF(500, 400) : QPointF(100 + k * 20, 380 + wobble);
        return QPointF(380 + wobble, k * (side - 1) / 20.0);
    }
    // The same, then waits until the stroke's live snapshot has been encoded: the moves come
    // all at once here, while a hand takes far longer than one encode, so the pen is rarely
    // lifted with a live snapshot still being encoded.
    void beginStrokeSettled(Path path = Path::Across)
    {
        beginStroke(path);
        // Jobs run in order, and their results arrive in order.
        bool settled = false;
        viewModel->worker().post([&settled] {
            QMetaObject::invokeMethod(
                qApp, [&settled] { settled = true; }, Qt::QueuedConnection);
        });
        while (!settled)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }

    Path m_path = Path::Across;
    QTemporaryDir home;
    QUndoStack undoStack;
    QQuickWindow window;
    std::unique_ptr<DrawingCanvasViewModel> viewModel;
};

// Console lines of each save would swamp the report.
struct QuietStdout
{
    QuietStdout() : saved(dup(fileno(stdout)))
    {
        std::fflush(stdout);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, fileno(stdout));
        close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        dup2(saved, fileno(stdout));
        close(saved);
    }
    int saved;
};

// Lifting the pen: the stroke joins the drawing and its raster, one undo step.
void BM_CommitStroke(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        f.beginStroke();
        state.ResumeTiming();
        f.endStroke();
        state.PauseTiming();
        f.undoStack.undo();
        state.ResumeTiming();
    }
}

// The snapshot's pixels: the committed raster's square over white.
void BM_SnapshotRender(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(f.canvas()->renderSquare());
}

// The snapshot encoder coding every row.
void BM_JpegEncode(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    const QImage square = f.canvas()->renderSquare();
    JpegEncoder encoder(false); // keeps its buffers, not the image
    for (auto _ : state)
        benchmark::DoNotOptimize(encoder.encode(square, 100));
    state.counters["jpeg_KB"] =
        double(encoder.encode(square, 100).value_or(QByteArray()).size()) / 1024;
}

// TurboJPEG alone on the same pixels, into a buffer allocated once: the floor for encoding.
void BM_TurboJpegBare(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    const QImage square = f.canvas()->renderSquare();
    tjhandle handle = tjInitCompress();
    unsigned long capacity = tjBufSize(side, side, TJSAMP_444);
    unsigned char *buffer = tjAlloc(int(capacity));
    for (auto _ : state) {
        unsigned long size = capacity;
        tjCompress2(handle, square.constBits(), side, int(square.bytesPerLine()), side, TJPF_BGRX,
                    &buffer, &size, TJSAMP_444, 100, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
        benchmark::DoNotOptimize(size);
    }
    tjFree(buffer);
    tjDestroy(handle);
}

// Serializing the whole drawing and replacing the file (temporary file, sync, rename): what
// every change cost before the file became a journal, and what rewriting it whole costs now.
void BM_SaveDrawing(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    QuietStdout quiet;
    for (auto _ : state)
        f.viewModel->saveDrawing(f.canvas()->drawing(), DrawingCanvasViewModel::drawingFileName);
    state.counters["file_bytes"] = double(f.canvas()->drawing().dataRepresentation().size());
}

// The writer's work for one stroke end on a drawing of N strokes: the stroke's record
// appended to the drawing file and synced, and now and then the file rewritten whole once its
// records outgrow the drawing's own. CPU time of the writing thread (the sync's wait is not
// CPU); bytes written per stroke end as a counter. Each stroke is taken back again outside the
// timing, so the drawing stays at N strokes.
void BM_SaveStrokeEnd(benchmark::State &state)
{
    QTemporaryDir dir;
    DrawingJournal journal(dir.filePath(QStringLiteral("Sketchmind.drawing")));
    journal.open(std::nullopt);
    QString error;
    if (!journal.write({DrawingChange::replace(benchDrawing(int(state.range(0))))}, &error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const Stroke stroke = benchDrawing(1).strokes.first();
    quint64 timedBytes = 0;
    for (auto _ : state) {
        const quint64 before = journal.bytesWritten();
        journal.write({DrawingChange::addStroke(stroke)}, &error);
        timedBytes += journal.bytesWritten() - before;
        state.PauseTiming();
        journal.write({DrawingChange::removeLastStroke()}, &error);
        state.ResumeTiming();
    }
    state.counters["bytes_written"] =
        benchmark::Counter(double(timedBytes), benchmark::Counter::kAvgIterations);
    state.counters["file_bytes"] = double(journal.fileSize());
}

// Runs the GUI thread's event loop until `done`, sleeping while there is nothing to do.
template <typename Predicate> void runUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Lifts the pen on a settled stroke, starts the snapshot and the save, and waits for
// drawingData. Only the pen's lifting and the hand-over are timed, or, with
// `untilPublished`, everything up to drawingData assigned.
void strokeEnds(benchmark::State &state, bool untilPublished)
{
    Fixture f(int(state.range(0)));
    QuietStdout quiet;
    int published = 0;
    QObject::connect(f.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged,
                     [&] { ++published; });
    for (auto _ : state) {
        state.PauseTiming();
        f.beginStrokeSettled();
        const int before = published;
        state.ResumeTiming();
        f.endStroke();
        f.viewModel->updateDrawingData();
        if (!untilPublished)
            state.PauseTiming();
        runUntil([&] { return published > before; });
        if (untilPublished)
            state.PauseTiming();
        f.undoStack.undo();
        f.viewModel->waitForSaves();
        state.ResumeTiming();
    }
}

// From lifting the pen to drawingData assigned (encoded on the worker); the file is written
// on the writer thread meanwhile.
void BM_StrokeEndToDrawingData(benchmark::State &state)
{
    strokeEnds(state, true);
}

// The GUI thread's share of a stroke's end: the stroke committed to the rasters, the
// snapshot and the save handed to their threads. The encode and the write run elsewhere
// and are not counted, nor is the later assignment of drawingData (one queued call).
void BM_GuiThreadPerStrokeEnd(benchmark::State &state)
{
    strokeEnds(state, false);
}

// From lifting the pen to the request frame handed to the socket (a WebSocket to the local
// service in this process, which answers every request with an error frame at once, so no
// rendering interferes and the session never waits for an answer).
void strokeEndToFrameSent(benchmark::State &state, Fixture::Path path, bool timeUndo = false)
{
    Fixture f(int(state.range(0)));
    QuietStdout quiet;
    ServiceOptions options;
    options.errorFrame = std::make_pair(QStringLiteral("bench"), QStringLiteral("not rendered"));
    LocalService service(options);
    if (!service.listen()) {
        state.SkipWithError("the local service cannot listen");
        return;
    }
    // When the latest frame was handed over, stamped on the realtime thread.
    std::atomic<std::int64_t> sentAt = 0;
    std::atomic<int> framesSent = 0;
    LiveImage::Setup setup;
    setup.fetchKey = [](std::function<void(const QString &)> done, auto) {
        done(QStringLiteral("local-dev-key"));
    };
    setup.endpoints.restBase = QUrl(service.baseUrl());
    setup.endpoints.gatewayDomain = QStringLiteral("gateway.localhost");
    setup.endpoints.realtimeBase = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(service.port()));
    setup.realtime.frameSent = [&] {
        sentAt = std::chrono::steady_clock::now().time_since_epoch().count();
        ++framesSent;
        QMetaObject::invokeMethod(
            qApp, [] {}, Qt::QueuedConnection); // wakes the wait below
    };
    // Sockets are pooled per connection key for the process: each run has its own service.
    static int runs = 0;
    setup.connectionKey = QStringLiteral("bench-%1").arg(++runs);
    LiveImage live(setup);
    QObject::connect(f.viewModel.get(), &DrawingCanvasViewModel::drawingDataChanged, &live,
                     [&] { live.send(*f.viewModel->drawingData(), QStringLiteral("bench"), 0.5); });
    // Key, token and socket first.
    QElapsedTimer waited;
    waited.start();
    while (service.framesReceived() == 0 && waited.elapsed() < 10000) {
        f.viewModel->updateDrawingData();
        QTest::qWait(200);
    }
    if (service.framesReceived() == 0) {
        state.SkipWithError("no frame reached the local service");
        return;
    }
    for (auto _ : state) {
        QTest::qWait(150); // past the throttle
        f.beginStrokeSettled(path);
        int before = framesSent;
        auto start = std::chrono::steady_clock::now();
        f.endStroke();
        f.viewModel->updateDrawingData();
        runUntil([&] { return framesSent > before; });
        if (timeUndo) {
            QTest::qWait(150);
            before = framesSent;
            start = std::chrono::steady_clock::now();
            f.undoStack.undo();
            f.viewModel->updateDrawingData();
            runUntil([&] { return framesSent > before; });
        }
        const std::chrono::steady_clock::duration took(sentAt - start.time_since_epoch().count());
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        if (!timeUndo)
            f.undoStack.undo();
        f.viewModel->waitForSaves();
    }
}

// A stroke across the middle: the snapshot's few changed rows are coded again.
void BM_StrokeEndToFrameSent(benchmark::State &state)
{
    strokeEndToFrameSent(state, Fixture::Path::Across);
}

// A stroke from the top edge to the bottom edge: every row is coded again.
void BM_StrokeDownToFrameSent(benchmark::State &state)
{
    strokeEndToFrameSent(state, Fixture::Path::Down);
}

// Undoing a stroke from the top edge to the bottom edge: every row changes, and no live
// snapshot of the stroke in progress has coded any of them beforehand (at a stroke's end
// most rows were coded while it was drawn). The whole snapshot is coded again.
void BM_UndoDownToFrameSent(benchmark::State &state)
{
    strokeEndToFrameSent(state, Fixture::Path::Down, true);
}

// One pointer move of a stroke in progress, then one frame rendered and read back
// (software scene graph; the read-back is part of the figure).
void BM_FrameDuringStroke(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    f.window.grabWindow();
    sendMouse(&f.window, QEvent::MouseButtonPress, QPointF(100, 300));
    int k = 0;
    for (auto _ : state) {
        // A wavy stroke of up to 100 points; then a fresh one.
        if (++k == 100) {
            state.PauseTiming();
            sendMouse(&f.window, QEvent::MouseButtonRelease, QPointF(100, 300));
            f.undoStack.undo();
            sendMouse(&f.window, QEvent::MouseButtonPress, QPointF(100, 300));
            k = 1;
            state.ResumeTiming();
        }
        sendMouse(&f.window, QEvent::MouseMove, QPointF(100 + k * 5, 300 + (k % 10) * 8));
        benchmark::DoNotOptimize(f.window.grabWindow());
    }
}

// The pointer move alone: the stroke-in-progress layer redrawn on the GUI thread.
void BM_PointerMoveDuringStroke(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    sendMouse(&f.window, QEvent::MouseButtonPress, QPointF(100, 300));
    int k = 0;
    for (auto _ : state) {
        if (++k == 100) {
            state.PauseTiming();
            sendMouse(&f.window, QEvent::MouseButtonRelease, QPointF(100, 300));
            f.undoStack.undo();
            sendMouse(&f.window, QEvent::MouseButtonPress, QPointF(100, 300));
            k = 1;
            state.ResumeTiming();
        }
        sendMouse(&f.window, QEvent::MouseMove, QPointF(100 + k * 5, 300 + (k % 10) * 8));
    }
}

// One frame with nothing changed, rendered and read back: the floor under the view's frames.
void BM_IdleFrame(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    f.window.grabWindow();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.window.grabWindow());
}

// Zoomed in 4x with the part in view drawn sharp: one step of a pan (a few points, as a hand
// moves between two frames), then the frame rendered and read back. The GUI thread moves the
// view; the render thread moves the tiles; nothing is drawn again until the pan leaves the
// sharp raster's margin, and then that is drawn on the canvas worker.
void BM_PanStep(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    f.canvas()->zoomBy(QPointF(side / 2, side / 2), 4);
    while (!f.canvas()->isDetailShown())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    f.window.grabWindow();
    int k = 0;
    for (auto _ : state) {
        // Back and forth over 60 points, inside the raster's margin.
        const qreal dx = (k++ / 10) % 2 ? -6 : 6;
        f.canvas()->panBy(QPointF(dx, dx / 2));
        benchmark::DoNotOptimize(f.window.grabWindow());
    }
}

// One wheel notch of zoom about a point, alternating in and out between 2x and 2.4x, then the
// frame: the rasters there are stretched while the sharper one is drawn on the worker.
void BM_ZoomStep(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    f.canvas()->zoomBy(QPointF(300, 300), 2);
    f.window.grabWindow();
    const qreal notch = std::pow(2.0, 0.25);
    bool in = true;
    for (auto _ : state) {
        f.canvas()->zoomBy(QPointF(300, 300), in ? notch : 1 / notch);
        in = !in;
        benchmark::DoNotOptimize(f.window.grabWindow());
        // The worker's redraws land between frames, as they would.
        QCoreApplication::processEvents();
    }
}

// The worker's part of a zoom: the part in view (and its margin) drawn again at 4x.
void BM_DetailRender(benchmark::State &state)
{
    const Drawing drawing = benchDrawing(int(state.range(0)));
    // At 4x in a 768-point square, 192 units in view and a quarter of that around.
    const QRectF area(192 - 48, 192 - 48, 192 + 96, 192 + 96);
    for (auto _ : state) {
        StrokeRaster raster;
        raster.resetArea(area, 4, drawing, Qt::white);
        benchmark::DoNotOptimize(raster.image().constBits());
    }
}

// Assigning a whole drawing (restore at start, undoing a clear, a resize): everything is
// redrawn into the raster, so this one does grow with the drawing.
void BM_AssignDrawing(benchmark::State &state)
{
    Fixture f(0);
    const Drawing drawing = benchDrawing(int(state.range(0)));
    for (auto _ : state)
        f.canvas()->setDrawing(drawing);
}

// What restoring a stored drawing costs off the GUI thread: the file's bytes decoded and both
// rasters of a 768-point canvas drawn (the request's and the screen's). Strokes of the widest
// stylus pen: this follows the ink, not its width squared.
void BM_RestoreWideStrokes(benchmark::State &state)
{
    Fixture f(0);
    const QByteArray bytes = wideStrokeDrawing(int(state.range(0))).dataRepresentation();
    const CanvasView::RasterPlan plan = f.canvas()->rasterPlan();
    for (auto _ : state) {
        const std::optional<Drawing> drawing = Drawing::fromData(bytes);
        benchmark::DoNotOptimize(CanvasView::renderRasters(*drawing, plan));
    }
    state.counters["file_bytes"] = double(bytes.size());
}

// Clear, then undo: the pixels from before the clear come back without a redraw.
void BM_ClearThenUndo(benchmark::State &state)
{
    Fixture f(int(state.range(0)));
    for (auto _ : state) {
        f.canvas()->replaceDrawing(Drawing(), QStringLiteral("Clear"));
        f.undoStack.undo();
    }
}

// One 20-point stroke, 400 points long, of width 10 into a 768 x 768 raster; pressure -1
// varies along the stroke (a stylus), else it is constant (a mouse).
void BM_PaintStroke(benchmark::State &state)
{
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    Stroke stroke;
    stroke.tool.inkType = InkType(state.range(0));
    for (int k = 0; k < 20; ++k) {
        const float pressure = state.range(1) < 0 ? 0.3f + 0.035f * k : state.range(1) / 100.0f;
        stroke.points.append(
            {float(100 + k * 20), float(380 + (k % 4) * 5), pressure, quint32(k * 8)});
    }
    for (auto _ : state) {
        QPainter painter(&image);
        StrokePainter::paint(painter, stroke);
    }
}

void strokeCounts(benchmark::internal::Benchmark *b)
{
    b->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_CommitStroke)->Apply(strokeCounts);
BENCHMARK(BM_SnapshotRender)->Apply(strokeCounts);
BENCHMARK(BM_JpegEncode)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TurboJpegBare)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDrawing)->Apply(strokeCounts);
BENCHMARK(BM_SaveStrokeEnd)
    ->Arg(50)
    ->Arg(5000)
    ->Arg(20000)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeEndToDrawingData)->Apply(strokeCounts);
BENCHMARK(BM_GuiThreadPerStrokeEnd)->Apply(strokeCounts);
BENCHMARK(BM_StrokeEndToFrameSent)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrokeDownToFrameSent)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UndoDownToFrameSent)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssignDrawing)->Apply(strokeCounts);
BENCHMARK(BM_RestoreWideStrokes)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearThenUndo)->Apply(strokeCounts);
BENCHMARK(BM_PointerMoveDuringStroke)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleFrame)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanStep)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DetailRender)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameDuringStroke)->Arg(50)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintStroke)
    ->ArgNames({"ink", "pressure%"})
    ->Args({int(InkType::Pen), 100})
    ->Args({int(InkType::Pen), -1})
    ->Args({int(InkType::Pencil), 100})
    ->Args({int(InkType::Marker), 100})
    ->Args({int(InkType::Marker), -1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    keepLargeBuffersInHeap(); // as the application does
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Start-up to the first frame on screen, and a stroke's end to its picture shown, with the
// local service in this process (its renderer time reported beside it). Runs offscreen;
// needs a Secret Service like the application: run it as
//   tests/with-keyring.sh build/bench/app/bench_app

#include "allocator.h"
#include "benchdrawing.h"
#include "canvasview.h"
#include "drawingcanvasviewmodel.h"
#include "localservice.h"
#include "onscreen.h"
#include "pictureitem.h"
#include "quickitems.h"
#include "sketchmindapp.h"
#include "userdefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

LocalService &service()
{
    static LocalService *instance = [] {
        auto *s = new LocalService(ServiceOptions{});
        s->listen();
        return s;
    }();
    return *instance;
}

// Argument: strokes in the drawing file on disk (restored in the background).
void StartupToFirstFrame(benchmark::State &state)
{
    const QString file = DrawingCanvasViewModel::drawingFilePath();
    QDir().mkpath(QFileInfo(file).path());
    for (auto _ : state) {
        state.PauseTiming();
        if (!placeBenchDrawing(file, int(state.range(0)))) {
            state.SkipWithError("cannot write the drawing file");
            return;
        }
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        SketchmindApp app(Deployment::withLocalServiceAt(service().port()));
        app.show();
        QQuickWindow *window = app.window();
        bool swapped = false;
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; });
        window->show();
        if (!QTest::qWaitFor([&] { return swapped; }, 10000)) {
            state.SkipWithError("no frame within 10 s");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void StrokeToPicture(benchmark::State &state)
{
    SketchmindApp app(Deployment::withLocalServiceAt(service().port()));
    app.show();
    QQuickWindow *window = app.window();
    CanvasView *canvas = putOnScreen(window);
    if (!canvas) {
        state.SkipWithError("the screen did not come up");
        return;
    }
    auto *picture = findItem<PictureItem>(window->contentItem(), QStringLiteral("resultPicture"));
    QTest::qWait(500); // key, token and socket
    double renderMs = 0;
    int i = 0;
    for (auto _ : state) {
        QTest::qWait(150); // clear the throttle
        const QPointF origin = canvas->mapToScene(QPointF(0, 0));
        const QPointF from(40 + (i * 37) % 400, 40 + (i * 53) % 400);
        const QPointF to = from + QPointF(120, 90);
        ++i;
        const qint64 before = picture->image().cacheKey();
        QTest::mousePress(window, Qt::LeftButton, {}, (origin + from).toPoint());
        for (int k = 1; k <= 8; ++k)
            QTest::mouseMove(window, (origin + from + (to - from) * (k / 8.0)).toPoint());
        QElapsedTimer timer;
        timer.start();
        QTest::mouseRelease(window, Qt::LeftButton, {}, (origin + to).toPoint());
        if (!QTest::qWaitFor(
                [&] { return picture->image().cacheKey() != before && picture->isDecoded(); },
                10000)) {
            state.SkipWithError("no picture within 10 s: is a Secret Service running?");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        renderMs += service().lastRenderMs();
    }
    state.counters["service_render_ms"] = renderMs / double(state.iterations());
}

} // namespace

BENCHMARK(StartupToFirstFrame)
    ->Arg(0)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(StrokeToPicture)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char **argv)
{
    // A private home: the drawing file and the settings of this run stay out of the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    keepLargeBuffersInHeap(); // as the application does
    // Headless unless told otherwise (tests/with-keyring.sh unsets DISPLAY); under Xvfb:
    // tests/with-keyring.sh env DISPLAY=:99 QT_QPA_PLATFORM=xcb build/bench/app/bench_app
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    UserDefaults::setIsOnboarding(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

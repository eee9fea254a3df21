// A burst of strokes to the picture of its last change, through the whole application: the
// application starts its own service in front of a stand-in A1111-compatible engine that takes
// a fixed latency L per picture (Arg: L in ms). Each iteration draws a burst of strokes with
// real mouse events, starting from an idle pipeline; the time runs from the release of the
// last stroke to the first frame that shows the picture made from that last snapshot (told by
// its description, changed just before the release). Goal: at most 1.2 * (L + 128 ms) for a
// burst of four strokes.
// Runs offscreen, needs no keyring:
//   QT_QPA_PLATFORM=offscreen build/bench/app/bench_burst
//       --benchmark_out=burst.json --benchmark_out_format=json

#include "allocator.h"
#include "canvasview.h"
#include "enginechoice.h"
#include "fakeengines.h"
#include "liveimage.h"
#include "mainscreen.h"
#include "onscreen.h"
#include "picturesource.h"
#include "quickitems.h"
#include "sketchmindapp.h"
#include "userdefaults.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Drawn at a hand's pace: a stroke of 12 moves 10 ms apart, 60 ms between strokes; a burst
// of four lasts about 0.8 s (Arg 2: strokes a burst; twelve, about 2.3 s, show what a long
// burst costs: the service lets one picture finish now and then while the user draws; with L
// = 200 ms, most jobs end before the next request would stop them).
constexpr int kMovesPerStroke = 12;
constexpr int kMoveGapMs = 10;
constexpr int kStrokeGapMs = 60;

// The stand-in engine on a thread of its own, as a real engine is a process of its own: on the
// application's GUI thread its answers would wait for the application's frames.
class EngineThread
{
public:
    explicit EngineThread(std::chrono::milliseconds latency)
    {
        m_thread.start();
        m_context.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_context,
            [this, latency] {
                m_engine = std::make_unique<fake::FakeA1111>();
                m_engine->latency = latency;
                m_url = m_engine->baseUrl();
            },
            Qt::BlockingQueuedConnection);
    }
    ~EngineThread()
    {
        QMetaObject::invokeMethod(
            &m_context, [this] { m_engine.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    QString baseUrl() const { return m_url; }
    int jobs()
    {
        int count = 0;
        QMetaObject::invokeMethod(
            &m_context, [this, &count] { count = int(m_engine->requests.size()); },
            Qt::BlockingQueuedConnection);
        return count;
    }

private:
    QThread m_thread;
    QObject m_context;
    std::unique_ptr<fake::FakeA1111> m_engine;
    QString m_url;
};

void Burst(benchmark::State &state)
{
    const auto latency = std::chrono::milliseconds(state.range(0));
    const int strokesPerBurst = int(state.range(1));
    EngineThread engine(latency);
    EngineChoice choice;
    choice.source = EngineChoice::Source::OwnEngine;
    choice.engine = EngineChoice::Engine::A1111;
    choice.engineUrl = QUrl(engine.baseUrl());
    choice.save();

    SketchmindApp app(Deployment::localDefaults());
    if (!app.show()) {
        state.SkipWithError("the screen did not load");
        return;
    }
    QQuickWindow *window = app.window();
    LiveImage *live = app.mainScreen()->liveImage();
    CanvasView *canvas = putOnScreen(window);
    if (!canvas || !QTest::qWaitFor(
                       [&] {
                           return app.pictureSource()->builtIn().state() ==
                                      ServiceProcess::State::Running &&
                                  live->isConnected();
                       },
                       20000)) {
        state.SkipWithError("the built-in service did not come up");
        return;
    }

    // The first frame after the wanted picture was assigned is when it is on screen. Frames
    // may be swapped on the render thread.
    std::atomic<bool> armed{false};
    std::atomic<Clock::rep> shownAt{0};
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
            if (armed.exchange(false))
                shownAt = Clock::now().time_since_epoch().count();
        },
        Qt::DirectConnection);
    QString wanted;
    bool drawing = false;
    double picturesWhileDrawing = 0;
    QObject::connect(live, &LiveImage::currentImageChanged, live, [&] {
        if (drawing)
            ++picturesWhileDrawing;
        if (!wanted.isEmpty() && live->captionPrompt() == wanted) {
            armed = true;
            window->update();
        }
    });

    int burst = 0;
    double enginePictures = 0;
    double totalSeconds = 0;
    double burstSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // From an idle pipeline: nothing at the engine, nothing unanswered.
        if (!QTest::qWaitFor([&] { return !live->awaitingAnswer(); }, 30000)) {
            state.SkipWithError("a request never got its answer");
            return;
        }
        QTest::qWait(int(latency.count()) + 300);
        const int requestsBefore = engine.jobs();
        ++burst;
        wanted = QStringLiteral("burst %1, last").arg(burst);
        shownAt = 0;
        app.mainScreen()->setPrompt(QStringLiteral("burst %1").arg(burst));
        state.ResumeTiming();

        Clock::time_point lastChange;
        const Clock::time_point burstStart = Clock::now();
        drawing = true;
        const QPointF origin = canvas->mapToScene(QPointF(0, 0));
        for (int s = 0; s < strokesPerBurst; ++s) {
            const QPointF from(40 + ((burst * 7 + s) * 37) % 380,
                               40 + ((burst * 5 + s) * 53) % 380);
            const QPointF to = from + QPointF(90, 60);
            QTest::mousePress(window, Qt::LeftButton, {}, (origin + from).toPoint());
            for (int k = 1; k <= kMovesPerStroke; ++k) {
                // QTest's delay only dates the event: the wait is real.
                QTest::qWait(kMoveGapMs);
                QTest::mouseMove(
                    window,
                    (origin + from + (to - from) * (k / double(kMovesPerStroke))).toPoint());
            }
            if (s == strokesPerBurst - 1)
                app.mainScreen()->setPrompt(wanted); // the finished snapshot carries it
            QTest::mouseRelease(window, Qt::LeftButton, {}, (origin + to).toPoint());
            if (s == strokesPerBurst - 1) {
                lastChange = Clock::now();
                drawing = false;
            } else
                QTest::qWait(kStrokeGapMs);
        }
        if (!QTest::qWaitFor([&] { return shownAt.load() != 0; }, 30000)) {
            state.SkipWithError("the last change's picture never came");
            return;
        }
        const auto took = Clock::time_point(Clock::duration(shownAt.load())) - lastChange;
        const double seconds = std::chrono::duration<double>(took).count();
        burstSeconds += std::chrono::duration<double>(lastChange - burstStart).count();
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        enginePictures += double(engine.jobs() - requestsBefore);
    }
    const double goalMs = 1.2 * double(latency.count() + 128);
    state.counters["latency_ms"] = double(latency.count());
    state.counters["goal_ms"] = goalMs;
    state.counters["burst_ms"] = burstSeconds * 1000.0 / double(state.iterations());
    state.counters["engine_jobs_per_burst"] = enginePictures / double(state.iterations());
    state.counters["pictures_while_drawing"] = picturesWhileDrawing / double(state.iterations());
    state.counters["ratio_to_goal"] = totalSeconds * 1000.0 / double(state.iterations()) / goalMs;
}

} // namespace

BENCHMARK(Burst)
    ->ArgNames({"latency_ms", "strokes"})
    ->Args({100, 4})
    ->Args({300, 4})
    ->Args({1000, 4})
    ->Args({200, 12})
    ->Args({300, 12})
    ->Args({1000, 12})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

int main(int argc, char **argv)
{
    // A private home: the drawing, the settings and the choice of engine stay out of the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    if (qEnvironmentVariableIsEmpty(ServiceProcess::programVariable))
        qputenv(ServiceProcess::programVariable, SKETCHMIND_SERVICE_PROGRAM);
    keepLargeBuffersInHeap(); // as the application does
    QGuiApplication app(argc, argv);
    UserDefaults::setIsOnboarding(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

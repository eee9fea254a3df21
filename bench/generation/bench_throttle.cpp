// The request path from a change to the wire: time from the last change of a burst to the
// frame that carries it reaching a loopback peer (the kernel's receive time, taken as the
// frame is written). A change waits at the session's request gate until the previous frame
// has been on the wire for more than 128 ms, so the ideal is the rest of that window after
// the last change: 0..128 ms, depending on where the burst ends, plus the hand-over.
//
// Bursts as users make them: strokes ~60 ms apart, keys ~30 ms apart; and the same with the
// session's thread busy for 40 ms after each change (a screen slow to draw). Counters: frames
// the burst sent, and the smallest gap between two arrivals (never below 128 ms).

#include "liveimage.h"
#include "peerthread.h"

#include <QCoreApplication>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

qint64 realtimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void BM_LastChangeToPeer(benchmark::State &state)
{
    const int changes = int(state.range(0));
    const int spacingMs = int(state.range(1));
    const int busyMs = int(state.range(2));

    PeerThread peer;
    LiveImage::Setup setup;
    setup.fetchKey = [](auto done, auto) {
        done(QStringLiteral("bench-key"));
    };
    setup.endpoints.restBase = QUrl(peer.baseUrl());
    setup.endpoints.realtimeBase = QUrl(peer.wsBaseUrl());
    static int pool = 0;
    setup.connectionKey = QStringLiteral("bench-%1").arg(++pool);
    LiveImage live(std::move(setup));
    // A snapshot's size: the base64 of it is written into each frame.
    const QByteArray jpeg(30000, 'j');
    if (!QTest::qWaitFor([&] { return live.isConnected(); })) {
        state.SkipWithError("no connection");
        return;
    }
    live.send(jpeg, QStringLiteral("open"), 0.5);
    if (!QTest::qWaitFor([&] { return peer.arrived("open") && !live.awaitingAnswer(); })) {
        state.SkipWithError("the first request never arrived");
        return;
    }

    qint64 frames = 0;
    double minGapMs = 1e9;
    int burst = 0;
    for (auto _ : state) {
        runEventsFor(300); // the previous window is long closed, every answer in
        peer.clear();
        ++burst;
        qint64 lastChangeNs = 0;
        std::string last;
        for (int i = 0; i < changes; ++i) {
            if (i > 0)
                runEventsFor(spacingMs);
            last = "burst " + std::to_string(burst) + " change " + std::to_string(i);
            lastChangeNs = realtimeNs();
            live.send(jpeg, QString::fromStdString(last), 0.5);
            keepBusyFor(busyMs);
        }
        if (!QTest::qWaitFor([&] { return peer.arrived(last); })) {
            state.SkipWithError("the last change never left");
            break;
        }
        state.SetIterationTime(double(peer.arrival(last)->atNs - lastChangeNs) / 1e9);
        frames += qint64(peer.arrivals().size());
        minGapMs = std::min(minGapMs, peer.minGapMs());
    }
    state.counters["frames_per_burst"] = double(frames) / double(std::max(1, burst));
    state.counters["min_gap_ms"] = minGapMs;
}

} // namespace

// 12 strokes 60 ms apart; "a green tree" typed at 30 ms a key; both with a busy thread.
BENCHMARK(BM_LastChangeToPeer)
    ->ArgNames({"changes", "spacing_ms", "busy_ms"})
    ->Args({12, 60, 0})
    ->Args({12, 30, 0})
    ->Args({12, 60, 40})
    ->Args({12, 30, 40})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

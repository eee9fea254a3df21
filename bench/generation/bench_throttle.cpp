// The throttle's trailing send: time from the last change of a burst to the request that
// carries it arriving at a loopback server on a thread of its own (handed to the socket,
// plus loopback delivery). With a 128 ms interval the ideal is the rest of the window
// after the last change: 0..128 ms, depending on where the burst ends.
//
// Bursts as users make them: strokes ~60 ms apart, keys ~30 ms apart. Counters: frames the
// burst sent, and the smallest gap between two arrivals (the interval, less loopback jitter).

#include "rawserver.h"
#include "realtime.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <mutex>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Arrivals
{
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, std::string>> frames; // time, prompt
};

void TrailingSend(benchmark::State &state)
{
    const int changes = int(state.range(0));
    const auto spacing = std::chrono::milliseconds(state.range(1));

    Arrivals arrivals;
    QString restBase;
    QString wsBase;
    QSemaphore ready;
    QEventLoop *serverLoop = nullptr;
    QThread *serverThread = QThread::create([&] {
        RawServer server;
        server.textFrameObserver = [&arrivals](const QByteArray &frame) {
            const auto now = Clock::now();
            auto prompt = nlohmann::json::parse(frame.toStdString()).at("prompt");
            std::lock_guard lock(arrivals.mutex);
            arrivals.frames.emplace_back(now, prompt.get<std::string>());
        };
        QEventLoop loop;
        serverLoop = &loop;
        restBase = server.baseUrl();
        wsBase = server.wsBaseUrl();
        ready.release();
        loop.exec();
    });
    serverThread->start();
    ready.acquire();

    ServiceEndpoints endpoints;
    endpoints.restBase = QUrl(restBase);
    endpoints.realtimeBase = QUrl(wsBase);
    const ServiceClient client(QStringLiteral("bench-key"), endpoints);
    static int pool = 0;
    auto connection =
        client.connect(QStringLiteral("110602490-lcm"), QStringLiteral("bench-%1").arg(++pool),
                       128ms, [](Outcome<LcmResponse>) {});
    const QString image =
        QStringLiteral("data:image/jpeg;base64,") + QString(40000, QLatin1Char('A'));
    const auto send = [&](const std::string &prompt) {
        connection->send(
            LcmInput{QString::fromStdString(prompt), image, LcmInput::kSeed, true, 0.73});
    };
    const auto arrivedAt = [&](const std::string &prompt) -> std::optional<Clock::time_point> {
        std::lock_guard lock(arrivals.mutex);
        for (const auto &[time, text] : arrivals.frames) {
            if (text == prompt)
                return time;
        }
        return std::nullopt;
    };
    const auto waitFor = [&](const std::string &prompt) {
        const auto deadline = Clock::now() + 5s;
        std::optional<Clock::time_point> time;
        while (!(time = arrivedAt(prompt)) && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return time;
    };
    send("open");
    waitFor("open");

    qint64 frames = 0;
    double minGapMs = 1e9;
    int burst = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(300ms); // the previous window is long closed
        {
            std::lock_guard lock(arrivals.mutex);
            arrivals.frames.clear();
        }
        ++burst;
        Clock::time_point lastChange;
        std::string last;
        for (int i = 0; i < changes; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(spacing);
            last = "burst " + std::to_string(burst) + " change " + std::to_string(i);
            lastChange = Clock::now();
            send(last);
        }
        const auto arrived = waitFor(last);
        if (!arrived) {
            state.SkipWithError("the last change never left");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(*arrived - lastChange).count());
        std::lock_guard lock(arrivals.mutex);
        frames += qint64(arrivals.frames.size());
        for (std::size_t i = 1; i < arrivals.frames.size(); ++i) {
            minGapMs =
                std::min(minGapMs, std::chrono::duration<double, std::milli>(
                                       arrivals.frames[i].first - arrivals.frames[i - 1].first)
                                       .count());
        }
    }
    state.counters["frames_per_burst"] = double(frames) / double(std::max(1, burst));
    state.counters["min_gap_ms"] = minGapMs;
    connection->close();
    QMetaObject::invokeMethod(serverLoop, &QEventLoop::quit, Qt::QueuedConnection);
    serverThread->wait();
    delete serverThread;
}

} // namespace

// 12 strokes 60 ms apart; "a green tree" typed at 30 ms a key.
BENCHMARK(TrailingSend)
    ->Args({12, 60})
    ->Args({12, 30})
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

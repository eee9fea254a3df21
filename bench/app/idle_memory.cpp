// Resident memory of the application at rest: the real `sketchmind` binary, offscreen (the
// software scene graph, so no GPU driver's memory is counted), against the local service in
// this process, with no drawing or a 5,000-stroke drawing on disk. Read from /proc once the
// restored drawing has had its picture and the application has been idle for 3 s.
// And while drawing (StrokeResidentMemory): the application in this process, offscreen, with
// 48 kept pictures on disk, draws 300 strokes, each answered by a picture from the local
// service (a child process, so its memory is not counted); the resident set is read after
// every stroke, and beside it the heap's bytes in use, which tell the application's own growth
// from freed memory the heap keeps. Goal: resident growth over the last 150 strokes at most
// 2 MB.
// Needs a Secret Service like the application:
//   tests/with-keyring.sh build/bench/app/bench_app_memory

#include "allocator.h"
#include "benchdrawing.h"
#include "canvasview.h"
#include "historyentry.h"
#include "historystore.h"
#include "localservice.h"
#include "onscreen.h"
#include "pictureitem.h"
#include "quickitems.h"
#include "serviceprocess.h"
#include "sketchmindapp.h"
#include "userdefaults.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Megabytes the heap has handed out and not had back, and megabytes it holds freed for
// reuse (allocator.h); -1 without glibc.
std::pair<double, double> heapMb()
{
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return {double(info.uordblks + info.hblkhd) / (1024 * 1024),
            double(info.fordblks) / (1024 * 1024)};
#else
    return {-1, -1};
#endif
}

// Kilobytes of one "Name:   1234 kB" line of /proc/<pid>/status, or -1.
double statusKb(qint64 pid, const QByteArray &name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed().split(' ').value(0).toDouble();
    }
    return -1;
}

void IdleResidentMemory(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("no session bus: run under tests/with-keyring.sh");
        return;
    }
    LocalService service{ServiceOptions{}};
    QTemporaryDir dir;
    if (!service.listen() || !dir.isValid()) {
        state.SkipWithError("cannot start the local service");
        return;
    }
    const QString deployment = dir.filePath(QStringLiteral("deployment.json"));
    QFile deploymentFile(deployment);
    const QString base = service.baseUrl();
    if (!deploymentFile.open(QIODevice::WriteOnly) ||
        deploymentFile.write(
            QStringLiteral("{\"token_base_url\": \"%1\", \"realtime_base_url\": "
                           "\"%2\", \"record_store\": {\"base_url\": \"%1\"}}")
                .arg(base, QString(base).replace(QStringLiteral("http:"), QStringLiteral("ws:")))
                .toUtf8()) < 0) {
        state.SkipWithError("cannot write the deployment file");
        return;
    }
    deploymentFile.close();

    // Where the application keeps its drawing (its names are set in main()).
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    const QString drawingFile = data + QStringLiteral("/Sketchmind.drawing");
    if (!placeBenchDrawing(drawingFile, int(state.range(0)))) {
        state.SkipWithError("cannot write the drawing file");
        return;
    }
    UserDefaults::setIsOnboarding(false); // the main screen, not the welcome
    UserDefaults::flush();

    for (auto _ : state) {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.start(QStringLiteral(SKETCHMIND_APP), {QStringLiteral("--deployment"), deployment});
        if (!app.waitForStarted()) {
            state.SkipWithError("the application did not start");
            return;
        }
        const int answered = service.requestsAnswered();
        if (state.range(0) > 0 &&
            !QTest::qWaitFor([&] { return service.requestsAnswered() > answered; }, 20000)) {
            state.SkipWithError("the restored drawing got no picture within 20 s");
            return;
        }
        QTest::qWait(3000);
        const qint64 pid = app.processId();
        state.counters["rss_MB"] = statusKb(pid, "VmRSS") / 1024;
        state.counters["anon_MB"] = statusKb(pid, "RssAnon") / 1024;
        state.counters["file_MB"] = statusKb(pid, "RssFile") / 1024;
        state.counters["threads"] = statusKb(pid, "Threads");
        app.terminate();
        app.waitForFinished();
    }
    QFile::remove(drawingFile);
}

// A 768² JPEG of a result's kind: smooth colour with some detail, ~100 KB.
QByteArray keptPicture(int i)
{
    QImage image(768, 768, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 768, 768);
    gradient.setColorAt(0, QColor::fromHsv((i * 37) % 360, 180, 220));
    gradient.setColorAt(1, QColor::fromHsv((i * 37 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    for (int k = 0; k < 60; ++k) {
        painter.setPen(QPen(QColor::fromHsv((k * 53 + i) % 360, 200, 200), 3 + k % 7));
        painter.drawEllipse(QPoint((k * 97 + i * 13) % 768, (k * 61) % 768), 20 + k, 30 + k % 40);
    }
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return jpeg;
}

void StrokeResidentMemory(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("no session bus: run under tests/with-keyring.sh");
        return;
    }
    QFile::remove(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                  QStringLiteral("/Sketchmind.drawing"));
    const QString folder = HistoryStore::defaultFolder();
    QDir().mkpath(folder);
    for (int i = 0; i < 48; ++i) {
        HistoryEntry entry;
        entry.sequence = quint64(i + 1);
        entry.id = HistoryEntry::idForSequence(entry.sequence);
        entry.picture = keptPicture(i);
        entry.prompt = QStringLiteral("kept picture %1").arg(i);
        entry.strength = 0.5;
        entry.seed = i;
        entry.timeMs = QDateTime::currentMSecsSinceEpoch();
        QString error;
        if (!HistoryStore::writeFile(folder, entry, &error)) {
            state.SkipWithError(qPrintable(QStringLiteral("cannot keep a picture: ") + error));
            return;
        }
    }

    UserDefaults::setIsOnboarding(false); // the main screen, not the welcome

    // The application runs its own service as a child process, as it does for a user: the
    // service's renderer and frames stay out of this process's figures.
    if (qEnvironmentVariableIsEmpty(ServiceProcess::programVariable))
        qputenv(ServiceProcess::programVariable, SKETCHMIND_SERVICE_PATH);

    for (auto _ : state) {
        SketchmindApp app(Deployment::localDefaults());
        app.show();
        QQuickWindow *window = app.window();
        CanvasView *canvas = putOnScreen(window);
        if (!canvas) {
            state.SkipWithError("the screen did not come up");
            return;
        }
        auto *picture =
            findItem<PictureItem>(window->contentItem(), QStringLiteral("resultPicture"));
        QTest::qWait(1000); // key, token, socket and the kept pictures' thumbnails
        const qint64 pid = QCoreApplication::applicationPid();
        // Read after every stroke: a single reading may catch a frame, a result or a freed
        // buffer the heap keeps for reuse (allocator.h), several megabytes either way.
        std::vector<double> rss;
        // Beside it, what the heap has handed out: growth there is the application's own,
        // the rest is freed memory the heap keeps.
        std::vector<double> inUse;
        for (int i = 0; i <= 300; ++i) {
            rss.push_back(statusKb(pid, "VmRSS") / 1024);
            inUse.push_back(heapMb().first);
            if (i % 50 == 0)
                state.counters["rss_MB_at_" + std::to_string(i)] = rss.back();
            if (i == 300)
                break;
            // Strokes of many sizes all over the canvas, as a user draws.
            const QPointF origin = canvas->mapToScene(QPointF(0, 0));
            const QPointF from(20 + (i * 37) % 380, 20 + (i * 53) % 380);
            const QPointF to = from + QPointF(40 + (i * 29) % 120, 30 + (i * 17) % 100);
            const qint64 before = picture->image().cacheKey();
            QTest::mousePress(window, Qt::LeftButton, {}, (origin + from).toPoint());
            for (int k = 1; k <= 8; ++k)
                QTest::mouseMove(window, (origin + from + (to - from) * (k / 8.0)).toPoint());
            QTest::mouseRelease(window, Qt::LeftButton, {}, (origin + to).toPoint());
            if (!QTest::qWaitFor([&] { return picture->image().cacheKey() != before; }, 10000)) {
                state.SkipWithError("a stroke got no picture within 10 s");
                return;
            }
        }
        // Growth over the last 150 strokes: the median of the 21 readings around stroke 150
        // against that of the last 21; and the least-squares slope over those strokes.
        const auto median = [](const std::vector<double> &readings, int from) {
            std::vector<double> window(readings.begin() + from, readings.begin() + from + 21);
            std::nth_element(window.begin(), window.begin() + 10, window.end());
            return window[10];
        };
        state.counters["growth_last150_MB"] = median(rss, 280) - median(rss, 140);
        state.counters["heap_in_use_growth_last150_MB"] = median(inUse, 280) - median(inUse, 140);
        state.counters["heap_in_use_MB_at_300"] = inUse.back();
        state.counters["heap_kept_free_MB_at_300"] = heapMb().second;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const int n = 151;
        for (int i = 150; i <= 300; ++i) {
            sx += i;
            sy += rss[size_t(i)];
            sxx += double(i) * i;
            sxy += double(i) * rss[size_t(i)];
        }
        state.counters["fitted_growth_last150_MB"] =
            150 * (n * sxy - sx * sy) / (n * sxx - sx * sx);
    }
    // The idle figures are of an application without kept pictures.
    QDir(folder).removeRecursively();
}

} // namespace

BENCHMARK(StrokeResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleResidentMemory)->Arg(0)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    keepLargeBuffersInHeap(); // as the application does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The application's names, so the settings written here are the ones it reads.
    QGuiApplication::setOrganizationName(QStringLiteral("Sketchmind"));
    QGuiApplication::setApplicationName(QStringLiteral("sketchmind"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

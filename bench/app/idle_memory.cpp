// Resident memory of the application at rest: the real `sketchmind` binary, offscreen (the
// software scene graph, so no GPU driver's memory is counted), against the local service in
// this process, with no drawing or a 5,000-stroke drawing on disk. Read from /proc once the
// restored drawing has had its picture and the application has been idle for 3 s.
// Needs a Secret Service like the application:
//   tests/with-keyring.sh build/bench/app/bench_app_memory

#include "benchdrawing.h"
#include "localservice.h"
#include "userdefaults.h"

#include <QFile>
#include <QGuiApplication>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

namespace {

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
        deploymentFile.write(QStringLiteral("{\"token_base_url\": \"%1\", \"realtime_base_url\": "
                                            "\"%2\", \"record_store\": {\"base_url\": \"%1\"}}")
                                 .arg(base, QString(base).replace(QStringLiteral("http:"),
                                                                  QStringLiteral("ws:")))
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

} // namespace

BENCHMARK(IdleResidentMemory)->Arg(0)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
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

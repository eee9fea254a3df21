// The built-in service as a child process, over real processes: the real sketchmind-service
// ($SKETCHMIND_SERVICE) and small shell scripts that misbehave as a broken service would.
#include "serviceprocess.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <sys/types.h>

namespace {

// Gives restarts and stops short timings so the tests run quickly. The first restart waits 50 ms
// and each later wait doubles up to the 400 ms cap, which is the 50, 100, 200, 400, 400 sequence
// brokenChild expects. A stop allows the child up to one second.
ServiceProcess::Options quick()
{
    ServiceProcess::Options options;
    options.firstRestartDelay = std::chrono::milliseconds(50);
    options.maxRestartDelay = std::chrono::milliseconds(400);
    options.stopTimeout = std::chrono::milliseconds(1000);
    return options;
}

// Declared ahead because processExists reads /proc through it before its definition.
QByteArray procFile(qint64 pid, const char *name);

// Running, that is: a zombie whose parent has not reaped it yet has ended.
bool processExists(qint64 pid)
{
    // Signal 0 sends nothing; kill only reports whether the pid exists and may be signalled. A
    // zombie passes this check, so the stat file is read as well.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
        return false;
    const QByteArray stat = procFile(pid, "stat");
    // The one-letter state follows the command name, which is in parentheses and may itself
    // contain ')'. Searching from the end and skipping ") " lands on the state. If stat cannot be
    // read, afterName is -1 and the process counts as running.
    const qsizetype afterName = stat.lastIndexOf(')');
    return afterName < 0 || stat.mid(afterName + 2, 1) != "Z";
}

QByteArray procFile(qint64 pid, const char *name)
{
    // Returns an empty array when the file cannot be opened, for example once the process has
    // gone.
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Runs ServiceProcess against real child processes. m_network carries the HTTP token requests.
// m_scripts holds the generated shell scripts and deletes them with the directory.
class TestServiceProcess : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;
    QTemporaryDir m_scripts;

    // The status of a token request to the child with this key; 0 when nothing answers.
    int tokenStatus(quint16 port, const QString &key)
    {
        // The request carries the JSON body and a "Key <key>" authorization header that the
        // service checks.
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/tokens/").arg(port)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("authorization", "Key " + key.toUtf8());
        QNetworkReply *reply =
            m_network.post(request, R"({"allowed_apps":["lcm"],"token_expiration":300})");
        // A refused connection still emits finished with no status attribute, so toInt yields 0.
        // Only a reply that never finishes within 10 s gives -1.
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return -1;
        // deleteLater rather than delete, so the reply stays valid for the attribute read on the
        // next line.
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    QString script(const QString &name, const QByteArray &body)
    {
        // Writes a /bin/sh script and returns its path, or an empty string when the file cannot be
        // opened.
        const QString path = m_scripts.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        // Owner-only permissions that include execute, so the script can be started as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static bool waitForState(ServiceProcess &process, ServiceProcess::State state,
                             int timeout = 15000)
    {
        // qWaitFor keeps processing events while it polls, so the state changes reported by the
        // child process can arrive during the wait.
        return QTest::qWaitFor([&] { return process.state() == state; }, timeout);
    }

private slots:
    void initTestCase()
    {
        // An empty findProgram result means no service binary was found, and the message names the
        // variable to set.
        QVERIFY2(!ServiceProcess::findProgram().isEmpty(), "set SKETCHMIND_SERVICE");
        QVERIFY(m_scripts.isValid());
    }

    // The child listens on loopback, takes its key from the environment only, and answers.
    void startsWithItsOwnKey()
    {
        ServiceProcess service(quick());
        QSignalSpy ready(&service, &ServiceProcess::ready);
        service.start({});
        QVERIFY(ready.wait(15000));
        QCOMPARE(service.state(), ServiceProcess::State::Running);
        const quint16 port = service.port();
        QVERIFY(port != 0);
        // The ready signal carries the port as its argument, and it must match port().
        QCOMPARE(ready.first().first().value<quint16>(), port);
        QCOMPARE(service.key().size(), 64);
        // A second instance makes a different 64-character key, so keys are not fixed.
        QVERIFY(ServiceProcess(quick()).key() != service.key());

        const qint64 pid = service.processId();
        // cmdline holds the arguments separated by NUL bytes. The key must not appear there, since
        // other local users can read it.
        const QByteArray commandLine = procFile(pid, "cmdline");
        QVERIFY(commandLine.contains("--port"));
        QVERIFY(!commandLine.contains(service.key().toLatin1()));
        // The trailing NUL makes the match cover the whole environment value, not just a prefix of
        // it.
        QVERIFY(procFile(pid, "environ")
                    .contains("SKETCHMIND_SERVICE_KEY=" + service.key().toLatin1() + '\0'));

        QCOMPARE(tokenStatus(port, service.key()), 201);
        // Any other key, here one that looks like a development key, must be refused with 401.
        QCOMPARE(tokenStatus(port, QStringLiteral("local-dev-key")), 401);
    }

    // kill -9: the state says so, a new child comes up on the same port with the same key.
    void killedChildIsRestarted()
    {
        ServiceProcess service(quick());
        QSignalSpy ready(&service, &ServiceProcess::ready);
        QSignalSpy states(&service, &ServiceProcess::stateChanged);
        service.start({});
        QVERIFY(ready.wait(15000));
        const quint16 port = service.port();
        const qint64 pid = service.processId();
        // Cleared so that the first state recorded afterwards is the one caused by the kill.
        states.clear();

        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
        QVERIFY(ready.wait(15000));
        QCOMPARE(states.first().first().value<ServiceProcess::State>(),
                 ServiceProcess::State::Restarting);
        QVERIFY2(service.lastProblem() == QLatin1String("stopped by signal 9"),
                 qPrintable(service.lastProblem()));
        QCOMPARE(service.state(), ServiceProcess::State::Running);
        QVERIFY(service.processId() != pid);
        QCOMPARE(service.port(), port);
        QCOMPARE(tokenStatus(port, service.key()), 201);
    }

    // New engine arguments: the child is replaced, on the same port, and says what it uses.
    void startAgainWithOtherArguments()
    {
        ServiceProcess service(quick());
        QSignalSpy ready(&service, &ServiceProcess::ready);
        QStringList lines;
        connect(&service, &ServiceProcess::printed, this,
                [&lines](const QString &line) { lines.append(line); });
        service.start({});
        QVERIFY(ready.wait(15000));
        const quint16 port = service.port();
        const qint64 pid = service.processId();

        // Starting again while running replaces the child at once: the state is already Starting
        // when start returns.
        service.start({QStringLiteral("--engine"), QStringLiteral("a1111=http://127.0.0.1:9")});
        QCOMPARE(service.state(), ServiceProcess::State::Starting);
        QVERIFY(ready.wait(15000));
        QVERIFY(!processExists(pid));
        QCOMPARE(service.port(), port);
        // The last "listening" line comes from the new child and shows the engine argument it was
        // given.
        QVERIFY2(lines.filter(QStringLiteral("listening"))
                     .last()
                     .contains(QLatin1String("A1111-compatible server at http://127.0.0.1:9")),
                 qPrintable(lines.join(u'\n')));
    }

    void stopEndsTheChild_data()
    {
        QTest::addColumn<bool>("ignoresTerm");
        QTest::newRow("service") << false;
        QTest::newRow("child that ignores SIGTERM") << true;
    }

    // stop() and the destructor: SIGTERM, then SIGKILL; no restart follows.
    void stopEndsTheChild()
    {
        QFETCH(bool, ignoresTerm);
        ServiceProcess::Options options = quick();
        // A short stop timeout, so the script that ignores SIGTERM is killed quickly instead of
        // holding the test for a second.
        options.stopTimeout = std::chrono::milliseconds(300);
        if (ignoresTerm)
            options.program = script(
                QStringLiteral("stubborn"),
                "trap '' TERM\necho 'sketchmind-service listening on http://127.0.0.1:9 (x)'\n"
                "while :; do sleep 0.05; done");
        qint64 pid = 0;
        {
            ServiceProcess service(options);
            QSignalSpy ready(&service, &ServiceProcess::ready);
            service.start({});
            QVERIFY(ready.wait(15000));
            pid = service.processId();
            service.stop();
            QVERIFY(waitForState(service, ServiceProcess::State::Stopped));
            QVERIFY(!processExists(pid));
            // processId returns to 0 once stopped.
            QCOMPARE(service.processId(), 0);

            service.start({});
            QVERIFY(ready.wait(15000));
            pid = service.processId();
        }
        QVERIFY(!processExists(pid));
    }

    void brokenChild_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("problem");

        // Each row pairs a script body with the text lastProblem must contain.
        QTest::newRow("exits at once")
            << QByteArray("echo 'cannot bind' >&2\nexit 3") << "exited with status 3: cannot bind";
        QTest::newRow("silent") << QByteArray("sleep 30") << "did not say where it listens";
        QTest::newRow("names no port")
            << QByteArray("echo 'sketchmind-service listening on somewhere'\nsleep 30")
            << "did not say where it listens";
        // Prints 1 MiB of 'x' with no newline, then sends SIGSEGV to its own shell ($$).
        QTest::newRow("a megabyte without a line break, then a crash")
            << QByteArray("head -c 1048576 /dev/zero | tr '\\0' x\nkill -SEGV $$")
            << "stopped by signal 11";
    }

    // A child that never comes up is started again and again, each wait twice the last up to
    // the limit, and the reason is kept for the status.
    void brokenChild()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, problem);
        ServiceProcess::Options options = quick();
        // Bounds how long a silent script may run before the start counts as failed.
        options.startTimeout = std::chrono::milliseconds(400);
        options.program = script(QStringLiteral("broken"), body);
        ServiceProcess service(options);
        QList<std::chrono::milliseconds> delays;
        // Records the delay in force each time the service enters Restarting.
        connect(&service, &ServiceProcess::stateChanged, this, [&](ServiceProcess::State state) {
            if (state == ServiceProcess::State::Restarting)
                delays.append(service.restartDelay());
        });
        service.start({});
        QTRY_VERIFY_WITH_TIMEOUT(delays.size() >= 5, 20000);
        QVERIFY2(service.lastProblem().contains(problem), qPrintable(service.lastProblem()));
        // Doubling from the first delay of 50 ms, capped at maxRestartDelay of 400 ms.
        QCOMPARE(delays.mid(0, 5),
                 (QList<std::chrono::milliseconds>{
                     std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                     std::chrono::milliseconds(200), std::chrono::milliseconds(400),
                     std::chrono::milliseconds(400)}));
        service.stop();
        QVERIFY(waitForState(service, ServiceProcess::State::Stopped));
    }

    // The application killed outright (no destructor runs): its child goes with it, so no
    // service is left holding a port.
    void childEndsWithTheApplication()
    {
        QProcess application;
        // Runs this same test binary in its helper mode, which starts a service and prints the
        // child's pid.
        application.start(QCoreApplication::applicationFilePath(),
                          {QStringLiteral("--hold-service")});
        QVERIFY(application.waitForStarted());
        QByteArray out;
        QVERIFY(QTest::qWaitFor(
            [&] {
                out += application.readAllStandardOutput();
                // Stops waiting at the first complete line, or if the helper has already exited.
                return out.contains('\n') || application.state() == QProcess::NotRunning;
            },
            15000));
        const qint64 child = out.trimmed().toLongLong();
        QVERIFY2(processExists(child), out.constData());
        // On Unix QProcess::kill sends SIGKILL, so no destructor runs in the helper; the child
        // must still end.
        application.kill();
        QVERIFY(application.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(child), 10000);
    }

    void missingProgram()
    {
        ServiceProcess::Options options = quick();
        // An empty file with no execute permission.
        QFile notAProgram(m_scripts.filePath(QStringLiteral("plain.txt")));
        QVERIFY(notAProgram.open(QIODevice::WriteOnly));
        notAProgram.close();
        options.program = notAProgram.fileName();
        ServiceProcess service(options);
        QSignalSpy states(&service, &ServiceProcess::stateChanged);
        service.start({});
        // start reports Missing synchronously, with nothing left to wait for.
        QCOMPARE(service.state(), ServiceProcess::State::Missing);
        QVERIFY2(service.lastProblem().contains(QLatin1String("is not a program")),
                 qPrintable(service.lastProblem()));
    }
};

// Helper mode: start the service, print its process id, wait to be killed.
int holdService(int argc, char **argv)
{
    // Helper mode uses the default Options, not quick().
    QCoreApplication app(argc, argv);
    ServiceProcess service;
    QObject::connect(&service, &ServiceProcess::ready, &app, [&service] {
        // stdout is a pipe here, so it is flushed for the parent test to see the pid at once.
        std::printf("%lld\n", static_cast<long long>(service.processId()));
        std::fflush(stdout);
    });
    service.start({});
    return app.exec();
}

int main(int argc, char **argv)
{
    // Helper mode only when the flag is the sole argument; anything else goes to QTest.
    if (argc == 2 && qstrcmp(argv[1], "--hold-service") == 0)
        return holdService(argc, argv);
    QCoreApplication app(argc, argv);
    TestServiceProcess test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_serviceprocess.moc"

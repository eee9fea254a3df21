/*
 * Runs the built-in service as one child process at a time and follows it through Starting,
 * Running, Restarting, Stopped and Missing. launch starts the child on the loopback address with a
 * random key in its environment. childLine watches standard output for the line announcing the
 * port, then moves to Running and emits ready. childEnded handles every end: after a deliberate
 * stop it launches the successor at once if one is still wanted; otherwise it records the reason
 * and relaunches after a delay that grows with quick failures.
 */
#include "serviceprocess.h"

#include "console.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <array>
#include <csignal>
#include <sys/prctl.h>

namespace {

// A child that writes this much without a line break is cut: its output is read, not kept.
constexpr qsizetype kMaxLineBytes = 64 * 1024;

QString makeKey()
{
    // Eight 32-bit words from the system generator give 32 bytes, which toHex turns into 64 hex
    // characters.
    std::array<quint32, 8> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), sizeof(words)).toHex());
}

bool isProgram(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Splits what arrived into whole lines; the rest waits in `buffer`.
QStringList takeLines(QByteArray &buffer, const QByteArray &arrived)
{
    buffer += arrived;
    QStringList lines;
    for (;;) {
        // With an empty buffer, the arriving text "ab\ncd" yields the line "ab" and leaves "cd"
        // waiting for its line break.
        qsizetype end = buffer.indexOf('\n');
        // A partial line under the limit waits for more input; one at or over the limit is emitted
        // in pieces of at most kMaxLineBytes, so the buffer stays bounded.
        if (end < 0 && buffer.size() < kMaxLineBytes)
            break;
        if (end < 0 || end > kMaxLineBytes)
            end = kMaxLineBytes;
        QByteArray line = buffer.left(end);
        buffer.remove(0, std::min(end + 1, buffer.size()));
        if (line.endsWith('\r'))
            line.chop(1);
        lines.append(oneLine(QString::fromUtf8(line), 1000));
    }
    return lines;
}

} // namespace

ServiceProcess::ServiceProcess(QObject *parent) : ServiceProcess(Options{}, parent) {}

ServiceProcess::ServiceProcess(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_key(makeKey()),
      m_startTimer(new QTimer(this)), m_restartTimer(new QTimer(this)),
      m_restartDelay(m_options.firstRestartDelay), m_nextRestartDelay(m_restartDelay)
{
    m_startTimer->setSingleShot(true);
    m_restartTimer->setSingleShot(true);
    // m_timedOut lets childEnded report the missing announcement instead of the exit status of the
    // kill.
    connect(m_startTimer, &QTimer::timeout, this, [this] {
        if (!m_process)
            return;
        m_timedOut = true;
        m_process->kill();
    });
    connect(m_restartTimer, &QTimer::timeout, this, &ServiceProcess::launch);
}

ServiceProcess::~ServiceProcess()
{
    m_wanted = false;
    if (!m_process)
        return;
    // Disconnected so that the finished signal from this shutdown does not run childEnded.
    m_process->disconnect(this);
    if (m_process->state() != QProcess::NotRunning) {
        // A stop already in progress has sent terminate; in either case it waits up to
        // stopTimeout, then kills and waits once more.
        if (!m_stopping)
            m_process->terminate();
        if (!m_process->waitForFinished(int(m_options.stopTimeout.count()))) {
            m_process->kill();
            m_process->waitForFinished(int(m_options.stopTimeout.count()));
        }
    }
    delete m_process;
}

QString ServiceProcess::findProgram()
{
    const QString chosen = qEnvironmentVariable(programVariable);
    // A program named in the environment wins outright: if it is not a program the result is
    // empty, with no fallback to the built-in places.
    if (!chosen.isEmpty())
        return isProgram(chosen) ? QFileInfo(chosen).absoluteFilePath() : QString();
    const QString name = QString::fromLatin1(programName);
    const QDir here(QCoreApplication::applicationDirPath());
    const QStringList candidates{
        here.filePath(name),
        // build/app/sketchmind next to build/service/sketchmind-service
        here.filePath(QStringLiteral("../service/") + name),
        QDir(QStringLiteral(SKETCHMIND_INSTALL_BINDIR)).filePath(name),
    };
    // The first executable found wins, checked in this order: beside the application, then the
    // build tree's service directory, then the install directory.
    for (const QString &candidate : candidates) {
        if (isProgram(candidate))
            return QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
    }
    return {};
}

void ServiceProcess::start(const QStringList &engineArguments)
{
    m_arguments = engineArguments;
    m_wanted = true;
    m_restartTimer->stop();
    // A fresh start resets the backoff, so earlier failures do not delay it.
    m_nextRestartDelay = m_options.firstRestartDelay;
    if (m_process) {
        // The successor starts once this one has let go of the port.
        setState(State::Starting);
        stopChild();
        return;
    }
    launch();
}

void ServiceProcess::stop()
{
    m_wanted = false;
    m_restartTimer->stop();
    if (!m_process) {
        setState(State::Stopped);
        return;
    }
    stopChild();
}

void ServiceProcess::stopChild()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_startTimer->stop();
    m_process->terminate();
    // The process is the timer's context, so once the child has ended and its QProcess is deleted,
    // the pending kill is dropped.
    QTimer::singleShot(m_options.stopTimeout, m_process, &QProcess::kill);
}

qint64 ServiceProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void ServiceProcess::launch()
{
    // Called by start, the restart timer and childEnded; it does nothing once stopping is wanted
    // or while a child exists.
    if (!m_wanted || m_process)
        return;
    const QString program = m_options.program.isEmpty() ? findProgram() : m_options.program;
    if (program.isEmpty() || !isProgram(program)) {
        const QString chosen = qEnvironmentVariable(programVariable);
        // Names the program that was given, from the options or the environment, or else says
        // where it was looked for.
        m_problem =
            !m_options.program.isEmpty() || !chosen.isEmpty()
                ? QStringLiteral("%1 is not a program")
                      .arg(m_options.program.isEmpty() ? chosen : m_options.program)
                : QStringLiteral("%1 was not found beside the application or in %2")
                      .arg(QLatin1String(programName), QStringLiteral(SKETCHMIND_INSTALL_BINDIR));
        setState(State::Missing);
        return;
    }

    auto *process = new QProcess(this);
    m_process = process;
    m_stopping = false;
    m_timedOut = false;
    m_lastErrorLine.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(keyVariable), m_key);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // Runs in the child between fork and exec: the kernel ends it when we die, however.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // Each child gets its own line buffers, shared by its lambdas, so a successor never sees a
    // predecessor's partial line.
    auto outBuffer = std::make_shared<QByteArray>();
    auto errBuffer = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, this, [this, process, outBuffer] {
        for (const QString &line : takeLines(*outBuffer, process->readAllStandardOutput()))
            childLine(line, false);
    });
    connect(process, &QProcess::readyReadStandardError, this, [this, process, errBuffer] {
        for (const QString &line : takeLines(*errBuffer, process->readAllStandardError()))
            childLine(line, true);
    });
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
                if (process != m_process)
                    return;
                childEnded(status == QProcess::CrashExit
                               ? QStringLiteral("stopped by signal %1").arg(exitCode)
                               : QStringLiteral("exited with status %1").arg(exitCode));
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // Only a failed start ends without finished().
        if (process != m_process || error != QProcess::FailedToStart)
            return;
        childEnded(QStringLiteral("could not be started: ") + oneLine(process->errorString()));
    });

    // The port is m_port: the last one announced, or 0 after a start that failed.
    QStringList arguments{QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                          QStringLiteral("--port"), QString::number(m_port)};
    arguments += m_arguments;
    setState(State::Starting);
    m_startTimer->start(m_options.startTimeout);
    process->start(program, arguments);
}

void ServiceProcess::childLine(const QString &line, bool fromError)
{
    emit printed(line);
    if (fromError) {
        // Only the last standard-error line is kept; it is appended to the reason if the child
        // ends unplanned.
        m_lastErrorLine = line;
        return;
    }
    // Only standard output can announce the port, and only while a child is starting and not being
    // stopped.
    if (m_state != State::Starting || !m_process || m_stopping)
        return;
    static const QRegularExpression listening(
        QStringLiteral("^sketchmind-service listening on http://[^\\s]+:(\\d{1,5})(\\s|$)"));
    const QRegularExpressionMatch match = listening.match(line);
    if (!match.hasMatch())
        return;
    // The pattern allows up to five digits, so 0 and values above 65535 are rejected here; a line
    // ending in ":8188" gives port 8188.
    const uint port = match.captured(1).toUInt();
    if (port == 0 || port > 65535)
        return;
    m_startTimer->stop();
    m_port = quint16(port);
    m_runningSince = std::chrono::steady_clock::now();
    setState(State::Running);
    emit ready(m_port);
}

void ServiceProcess::childEnded(const QString &how)
{
    QProcess *process = m_process;
    // Read before anything changes: m_stopping tells a deliberate end from a crash or timeout, and
    // the state tells whether the child had reached Running.
    const bool onPurpose = m_stopping;
    const bool wasRunning = m_state == State::Running;
    m_process = nullptr;
    m_startTimer->stop();
    process->disconnect(this);
    // deleteLater is used because this may be running inside one of the process's own signals.
    process->deleteLater();
    if (onPurpose) {
        if (m_wanted)
            launch();
        else
            setState(State::Stopped);
        return;
    }

    // With a start timeout of, say, 15000 ms the reason reads "did not say where it listens within
    // 15 s".
    if (m_timedOut)
        m_problem = QStringLiteral("did not say where it listens within "
                                   "%1 s")
                        .arg(double(m_options.startTimeout.count()) / 1000.0);
    else
        m_problem = m_lastErrorLine.isEmpty() ? how : how + QStringLiteral(": ") + m_lastErrorLine;
    if (!wasRunning) {
        // It may not have got the port it asked for: let the next one take any.
        m_port = 0;
    } else if (std::chrono::steady_clock::now() - m_runningSince >= m_options.stableAfter) {
        m_nextRestartDelay = m_options.firstRestartDelay;
    }
    if (!m_wanted) {
        setState(State::Stopped);
        return;
    }
    m_restartDelay = m_nextRestartDelay;
    // With, say, a first delay of 1 s and a maximum of 10 s, the waits run 1, 2, 4, 8, 10, 10 s.
    m_nextRestartDelay = std::min(m_nextRestartDelay * 2, m_options.maxRestartDelay);
    m_restartTimer->start(m_restartDelay);
    setState(State::Restarting);
}

void ServiceProcess::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

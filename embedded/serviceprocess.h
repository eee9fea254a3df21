#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>

class QProcess;
class QTimer;

// The built-in service as a child process: sketchmind-service on a free loopback port, with a
// key made for this launch of the application (handed over in the child's environment, never
// on its command line, where ps shows it). A child that stops by itself is started again after
// a wait that doubles up to a limit; a restart asks for the port the last child had, so a
// session keeps its address, and takes any free one when that port is gone. The child ends
// with the application: stop() or the destructor sends SIGTERM, then SIGKILL after a short
// wait, and the kernel sends it SIGTERM should the application die without either.
//
// Thread: the one that made it, with an event loop; every signal is emitted there. Nothing
// the child does (crash, garbage on its output, silence) reaches further than a state change.
class ServiceProcess : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Stopped,    // not started, or stopped on purpose
        Starting,   // launched; it has not said where it listens yet
        Running,    // listening on port()
        Restarting, // stopped by itself (lastProblem() says how); started again after a wait
        Missing,    // no sketchmind-service program was found: nothing runs
    };
    Q_ENUM(State)

    struct Options
    {
        QString program; // empty: findProgram()
        // From launch to the line that names the port; a child that stays silent longer is
        // killed and counts as stopped by itself.
        std::chrono::milliseconds startTimeout{20000};
        std::chrono::milliseconds stopTimeout{3000}; // SIGTERM, then SIGKILL
        std::chrono::milliseconds firstRestartDelay{250};
        std::chrono::milliseconds maxRestartDelay{30000};
        // A child that ran this long before it stopped is restarted after the first delay.
        std::chrono::milliseconds stableAfter{30000};
    };

    static constexpr const char *programName = "sketchmind-service";
    // Overrides where the program is looked for (the tests and the scripts set it).
    static constexpr const char *programVariable = "SKETCHMIND_SERVICE";
    // The service reads its key from this variable.
    static constexpr const char *keyVariable = "SKETCHMIND_SERVICE_KEY";

    explicit ServiceProcess(QObject *parent = nullptr);
    explicit ServiceProcess(Options options, QObject *parent = nullptr);
    // Stops the child, blocking for at most twice stopTimeout.
    ~ServiceProcess() override;

    // $SKETCHMIND_SERVICE; else beside this executable (the installed layout, and the build
    // tree's service folder next to its app folder); else the install prefix's bin folder.
    // Empty when none of them holds an executable file.
    static QString findProgram();

    // Starts the child with these engine arguments (the service's --engine option and its
    // settings). A child already running is stopped first and its successor gets the same
    // port.
    void start(const QStringList &engineArguments);
    // Stops the child (SIGTERM, SIGKILL after stopTimeout) and any restart; returns at once.
    void stop();

    State state() const { return m_state; }
    // Where the running child listens; 0 unless Running.
    quint16 port() const { return m_state == State::Running ? m_port : 0; }
    // The token requests' key: 32 random bytes in hex, made once per ServiceProcess.
    const QString &key() const { return m_key; }
    const QStringList &engineArguments() const { return m_arguments; }
    // Why the last child stopped or could not start, one line without its subject ("stopped
    // by signal 9", "exited with status 2: <its last line of errors>"); empty until then.
    const QString &lastProblem() const { return m_problem; }
    // The running child's process id, 0 when there is none.
    qint64 processId() const;
    // How long the restart under way waits (Restarting), for the status.
    std::chrono::milliseconds restartDelay() const { return m_restartDelay; }

signals:
    void stateChanged(ServiceProcess::State state);
    // A child listens, on this port (Running follows the same change).
    void ready(quint16 port);
    // Every line the child printed, standard output and error alike, as it came.
    void printed(const QString &line);

private:
    void launch();
    void stopChild();
    void childLine(const QString &line, bool fromError);
    void childEnded(const QString &how);
    void setState(State state);

    const Options m_options;
    const QString m_key;
    QStringList m_arguments;
    QProcess *m_process = nullptr;
    QTimer *m_startTimer;
    QTimer *m_restartTimer;
    State m_state = State::Stopped;
    quint16 m_port = 0; // the last port a child listened on; asked for again on restart
    bool m_wanted = false;
    bool m_stopping = false; // the current child was asked to stop
    bool m_timedOut = false; // the current child was killed for its silence
    QString m_problem;
    QString m_lastErrorLine;
    std::chrono::milliseconds m_restartDelay;
    std::chrono::milliseconds m_nextRestartDelay;
    std::chrono::steady_clock::time_point m_runningSince;
};

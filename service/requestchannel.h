#pragma once

#include "engine.h"
#include "serviceanswer.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <variant>

// One connection's requests on their way to the engine, and their answers on the way back.
// Every request is answered once, and answers leave in the order the requests came: the client
// tells them apart by that order alone. Never a backlog: at most one frame is being read, one
// more waits to be read, one read request waits for the engine and one job runs there. A newer
// request replaces the one waiting (to be read or to run), whose answer is "superseded" and
// leaves as soon as every earlier answer has. The memory a connection holds is therefore at
// most about four requests, whatever the client sends. Socket thread only: the reading and the
// jobs run elsewhere, through the hooks, and report back through readDone() and jobDone().
//
// A newer request also stops the running job when its picture would only delay the newer
// one's: the client has been waiting for a picture for less than the engine took for its last
// one plus 600 ms. One who stops drawing then gets the picture of the last sketch after about
// one engine-time, and one who draws without a pause still sees a picture at least every two
// engine-times plus 600 ms. A job due to end within 128 ms (by the last picture's time) is let
// finish, so an engine a little slower than the client's pace still shows most pictures.
// Until the engine has made a picture (its first job may load a model), nothing is stopped.
// The next job starts once the stopped one has ended.
class RequestChannel
{
public:
    struct Hooks
    {
        // Reads the frame off the socket thread, then calls readDone(seq, …).
        std::function<void(quint64 seq, QString frame)> read;
        // Runs one engine job, then calls jobDone(seq, …).
        std::function<void(quint64 seq, const EngineRequest &request)> run;
        // Sends an answer now.
        std::function<void(Answer answer)> send;
        // Asks the engine to stop the job running for seq; it still ends with jobDone(seq, …).
        std::function<void(quint64 seq)> cancel;
        // A steady clock in milliseconds.
        std::function<qint64()> now;
    };

    explicit RequestChannel(Hooks hooks);

    void received(QString frame);
    // A frame that is no request at all (a binary one): answered in its turn, like any other.
    void refused(Answer answer);
    void readDone(quint64 seq, std::variant<EngineRequest, Answer> request);
    void jobDone(quint64 seq, Answer answer);

    // Requests received and not answered yet.
    qsizetype unanswered() const { return qsizetype(m_answers.size()); }

private:
    void answer(quint64 seq, Answer answer);
    void startReading(quint64 seq, QString frame);
    void run(quint64 seq, const EngineRequest &request);
    bool worthStopping() const;

    Hooks m_hooks;
    quint64 m_nextSeq = 0;
    std::deque<std::pair<quint64, std::optional<Answer>>> m_answers; // oldest first
    std::optional<quint64> m_reading;
    std::optional<std::pair<quint64, QString>> m_unread;
    std::optional<std::pair<quint64, EngineRequest>> m_waiting;
    std::optional<quint64> m_running;
    bool m_stopping = false;              // the running job was asked to stop
    qint64 m_runningSince = 0;            // ms, by the hooks' clock
    std::optional<qint64> m_waitingSince; // since when the client waits for a picture
    std::optional<qint64> m_engineMs;     // the last picture's time at the engine
};

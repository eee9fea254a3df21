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

    Hooks m_hooks;
    quint64 m_nextSeq = 0;
    std::deque<std::pair<quint64, std::optional<Answer>>> m_answers; // oldest first
    std::optional<quint64> m_reading;
    std::optional<std::pair<quint64, QString>> m_unread;
    std::optional<std::pair<quint64, EngineRequest>> m_waiting;
    std::optional<quint64> m_running;
};

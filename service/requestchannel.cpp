#include "requestchannel.h"

namespace {

// A few quick strokes at a hand's pace: a burst that short gets the picture of its end without
// waiting for one of its middle.
constexpr qint64 kBurstMs = 600;
// A job due to end sooner than the client's next request could come is let finish: stopping
// it would gain next to nothing and lose a picture.
constexpr qint64 kRequestIntervalMs = 128;

Answer superseded()
{
    return errorAnswer(QStringLiteral("superseded"), QString::fromLatin1(kSupersededReason));
}

} // namespace

RequestChannel::RequestChannel(Hooks hooks) : m_hooks(std::move(hooks)) {}

void RequestChannel::received(QString frame)
{
    const quint64 seq = m_nextSeq++;
    m_answers.emplace_back(seq, std::nullopt);
    if (!m_reading) {
        startReading(seq, std::move(frame));
        return;
    }
    if (m_unread)
        answer(m_unread->first, superseded());
    m_unread.emplace(seq, std::move(frame));
}

void RequestChannel::refused(Answer refusal)
{
    const quint64 seq = m_nextSeq++;
    m_answers.emplace_back(seq, std::nullopt);
    answer(seq, std::move(refusal));
}

void RequestChannel::startReading(quint64 seq, QString frame)
{
    m_reading = seq;
    m_hooks.read(seq, std::move(frame));
}

void RequestChannel::readDone(quint64 seq, std::variant<EngineRequest, Answer> request)
{
    if (m_reading != seq)
        return;
    m_reading.reset();
    if (auto *refusal = std::get_if<Answer>(&request)) {
        answer(seq, std::move(*refusal));
    } else if (m_running) {
        // Reads finish in the order frames came, so this one is newer than any waiting.
        if (m_waiting)
            answer(m_waiting->first, superseded());
        m_waiting.emplace(seq, std::get<EngineRequest>(std::move(request)));
        if (!m_stopping && worthStopping()) {
            m_stopping = true;
            m_hooks.cancel(*m_running);
        }
    } else {
        run(seq, std::get<EngineRequest>(request));
    }
    if (m_unread) {
        auto [next, frame] = *std::move(m_unread);
        m_unread.reset();
        startReading(next, std::move(frame));
    }
}

void RequestChannel::jobDone(quint64 seq, Answer result)
{
    if (m_running != seq)
        return;
    m_running.reset();
    const qint64 now = m_hooks.now();
    if (result.picture) {
        if (!m_stopping)
            m_engineMs = now - m_runningSince;
        m_waitingSince.reset();
    } else if (!m_stopping) {
        m_waitingSince.reset(); // an error is an answer the client sees, too
    }
    answer(seq, std::move(result));
    if (m_waiting) {
        auto [next, request] = *std::move(m_waiting);
        m_waiting.reset();
        run(next, request);
    }
}

void RequestChannel::run(quint64 seq, const EngineRequest &request)
{
    m_running = seq;
    m_stopping = false;
    m_runningSince = m_hooks.now();
    if (!m_waitingSince)
        m_waitingSince = m_runningSince;
    m_hooks.run(seq, request);
}

bool RequestChannel::worthStopping() const
{
    if (!m_engineMs || !m_waitingSince)
        return false;
    const qint64 now = m_hooks.now();
    return now - *m_waitingSince < *m_engineMs + kBurstMs &&
           *m_engineMs - (now - m_runningSince) > kRequestIntervalMs;
}

void RequestChannel::answer(quint64 seq, Answer result)
{
    for (auto &[slot, answer] : m_answers) {
        if (slot == seq) {
            answer = std::move(result);
            break;
        }
    }
    while (!m_answers.empty() && m_answers.front().second) {
        Answer ready = *std::move(m_answers.front().second);
        m_answers.pop_front();
        m_hooks.send(std::move(ready));
    }
}

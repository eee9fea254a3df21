#include "requestchannel.h"

namespace {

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
    } else {
        m_running = seq;
        m_hooks.run(seq, std::get<EngineRequest>(request));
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
    answer(seq, std::move(result));
    if (m_waiting) {
        auto [next, request] = *std::move(m_waiting);
        m_waiting.reset();
        m_running = next;
        m_hooks.run(next, request);
    }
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

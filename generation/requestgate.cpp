#include "requestgate.h"

#include <algorithm>

RequestGate::RequestGate(Options options, Clock clock, Hooks hooks)
    : m_options(options), m_clock(std::move(clock)), m_hooks(std::move(hooks))
{
    Q_ASSERT(m_options.maxUnanswered >= 1);
}

void RequestGate::offer(const Request &request, const QByteArray &jpeg)
{
    Q_ASSERT(!jpeg.isEmpty());
    m_waiting = Waiting{request, jpeg};
    m_encoding.reset(); // whatever the stroke looked like mid-way, this is newer
    evaluate();
}

void RequestGate::offerLive(const Request &request)
{
    m_waiting = Waiting{request, {}};
    evaluate();
}

void RequestGate::liveSnapshotReady(const QByteArray &jpeg)
{
    ++m_liveAnswered;
    if (m_liveAnswered != m_liveAsked || !m_encoding)
        return; // the answer to an ask a finished snapshot abandoned
    const Request request = *std::exchange(m_encoding, std::nullopt);
    // Nothing else passed since the ask (the ask holds the gate), so this one still may,
    // unless the connection went meanwhile: then it waits for the next.
    if (!jpeg.isEmpty()) {
        if (m_open)
            passNow(request, jpeg);
        else if (!m_waiting)
            m_waiting = Waiting{request, jpeg};
    }
    evaluate();
}

void RequestGate::open()
{
    if (m_open)
        return;
    m_open = true;
    const TimePoint now = m_clock();
    m_windowStart = m_windowStart ? std::max(*m_windowStart, now) : now;
    evaluate();
}

void RequestGate::close()
{
    m_open = false;
    // Passed or handed over, nothing of the old connection is answered now.
    m_record.clear();
    m_lost.reset();
    if (!m_waiting && !m_encoding)
        m_waiting = m_lastPassed;
    evaluate();
}

void RequestGate::handedOver(quint64 id, std::optional<TimePoint> at)
{
    // The rule is about frames on the wire: any hand-over moves the window.
    if (at)
        m_windowStart = m_windowStart ? std::max(*m_windowStart, *at) : *at;
    const auto it = std::find_if(m_record.begin(), m_record.end(),
                                 [id](const Entry &entry) { return entry.id == id; });
    if (it != m_record.end()) {
        if (at) {
            it->handedOverAt = at;
        } else {
            m_lost = Waiting{it->request, it->jpeg};
            m_record.erase(it);
        }
    }
    evaluate();
}

std::optional<RequestGate::Request> RequestGate::answered()
{
    // Only the front can have been handed over first: requests pass one confirmed at a time.
    if (m_record.empty() || !m_record.front().handedOverAt)
        return std::nullopt;
    Request request = std::move(m_record.front().request);
    m_record.pop_front();
    evaluate();
    return request;
}

void RequestGate::socketOpened()
{
    loseHandedOver();
    evaluate();
}

void RequestGate::socketLost(bool resend)
{
    if (loseHandedOver() && resend && !m_waiting && !m_encoding)
        m_waiting = std::exchange(m_lost, std::nullopt);
    evaluate();
}

bool RequestGate::resendLost()
{
    if (m_waiting || m_encoding)
        return true; // a newer change goes out anyway
    if (!m_lost)
        return false;
    m_waiting = std::exchange(m_lost, std::nullopt);
    evaluate();
    return true;
}

void RequestGate::wake()
{
    m_wake.reset(); // the wish is spent: the next one is asked for again, even if equal
    evaluate();
}

bool RequestGate::awaitingAnswer() const
{
    return std::any_of(m_record.begin(), m_record.end(),
                       [](const Entry &entry) { return entry.handedOverAt.has_value(); });
}

bool RequestGate::awaitingConfirmation() const
{
    return std::any_of(m_record.begin(), m_record.end(),
                       [](const Entry &entry) { return !entry.handedOverAt; });
}

bool RequestGate::loseHandedOver()
{
    bool lost = false;
    for (auto it = m_record.begin(); it != m_record.end();) {
        if (it->handedOverAt) {
            m_lost = Waiting{std::move(it->request), std::move(it->jpeg)};
            it = m_record.erase(it);
            lost = true;
        } else {
            ++it;
        }
    }
    return lost;
}

bool RequestGate::canPass(TimePoint now) const
{
    if (!m_open || !m_waiting || m_encoding || int(m_record.size()) >= m_options.maxUnanswered)
        return false;
    if (awaitingConfirmation())
        return false;
    if (m_options.interval < std::chrono::milliseconds(1) || !m_windowStart)
        return true;
    return *m_windowStart + m_options.interval < now;
}

void RequestGate::passNow(const Request &request, const QByteArray &jpeg)
{
    m_lost.reset(); // something newer is on its way
    m_lastPassed = Waiting{request, jpeg};
    const quint64 id = ++m_nextId;
    m_record.push_back(Entry{id, request, jpeg, std::nullopt});
    m_hooks.pass(id, request, jpeg);
}

void RequestGate::evaluate()
{
    if (m_evaluating) {
        m_again = true;
        return;
    }
    m_evaluating = true;
    do {
        m_again = false;
        step();
    } while (m_again);
    m_evaluating = false;

    const std::optional<TimePoint> wake = nextWake(m_clock());
    if (wake != m_wake) {
        m_wake = wake;
        if (m_hooks.wakeAt)
            m_hooks.wakeAt(wake);
    }
}

void RequestGate::step()
{
    const TimePoint now = m_clock();
    // The service answers in order: once the oldest is overdue, the rest wait behind it.
    if (!m_record.empty() && m_record.front().handedOverAt &&
        *m_record.front().handedOverAt + m_options.answerTimeout <= now) {
        loseHandedOver();
        if (m_hooks.timedOut)
            m_hooks.timedOut();
    }
    if (!canPass(now))
        return;
    Waiting waiting = std::move(*m_waiting);
    m_waiting.reset();
    if (waiting.jpeg.isEmpty()) {
        m_encoding = std::move(waiting.request);
        ++m_liveAsked;
        m_hooks.encodeLive();
        return;
    }
    passNow(waiting.request, waiting.jpeg);
}

std::optional<RequestGate::TimePoint> RequestGate::nextWake(TimePoint now) const
{
    std::optional<TimePoint> wake;
    if (!m_record.empty() && m_record.front().handedOverAt)
        wake = *m_record.front().handedOverAt + m_options.answerTimeout;
    // Waiting for nothing but the window: wake when it opens (the owner wakes strictly after).
    const bool onlyTheWindow =
        m_open && m_waiting && !m_encoding && int(m_record.size()) < m_options.maxUnanswered &&
        !awaitingConfirmation() && m_windowStart && !(*m_windowStart + m_options.interval < now);
    if (onlyTheWindow) {
        const TimePoint opens = *m_windowStart + m_options.interval;
        wake = wake ? std::min(*wake, opens) : opens;
    }
    return wake;
}

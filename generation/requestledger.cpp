#include "requestledger.h"

namespace {
// The throttle's own cap is implicit (one per interval); a result that never comes must not
// grow the ledger for ever.
constexpr std::size_t maxOnTheWire = 64;
} // namespace

RequestLedger::RequestLedger(std::chrono::milliseconds interval, Clock clock)
    : m_interval(interval), m_clock(std::move(clock)), m_lastPassed(m_clock())
{}

void RequestLedger::settle()
{
    // The held request went out when its interval was over.
    if (m_held && m_lastPassed + m_interval < m_clock()) {
        m_lastPassed += m_interval;
        m_latestPassed = *m_held;
        m_onTheWire.push_back(std::move(*m_held));
        m_held.reset();
    }
    while (m_onTheWire.size() > maxOnTheWire)
        m_onTheWire.pop_front();
}

void RequestLedger::sent(Request request)
{
    settle();
    const auto now = m_clock();
    if (m_interval < std::chrono::milliseconds(1) || m_lastPassed + m_interval < now) {
        m_lastPassed = now;
        m_held.reset(); // this one is newer
        m_latestPassed = request;
        m_onTheWire.push_back(std::move(request));
        settle();
        return;
    }
    m_held = std::move(request);
}

std::optional<RequestLedger::Request> RequestLedger::answered()
{
    settle();
    if (m_onTheWire.empty())
        return m_latestPassed;
    Request request = std::move(m_onTheWire.front());
    m_onTheWire.pop_front();
    return request;
}

void RequestLedger::opened()
{
    settle();
    m_onTheWire.clear();
    if (m_latestPassed)
        m_onTheWire.push_back(*m_latestPassed);
}

void RequestLedger::closed()
{
    settle();
    m_onTheWire.clear();
}

bool RequestLedger::inFlight()
{
    settle();
    return !m_onTheWire.empty() || m_held;
}

std::optional<std::chrono::steady_clock::time_point> RequestLedger::heldUntil() const
{
    if (!m_held)
        return std::nullopt;
    return m_lastPassed + m_interval + std::chrono::milliseconds(1);
}

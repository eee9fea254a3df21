#pragma once

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

// Which request each result answers, so a picture is captioned with the description and
// balance it was made from. Results come back on the one socket in the order their requests
// went out, one answer (a result or an error frame) per request. Which requests go out is the
// connection's throttle's choice: a request passes when more than the interval has gone by
// since the last one that passed; of those held back, the latest goes out once the interval is
// over. The ledger applies the same rule on the same clock to learn what is on the wire.
//
// GUI thread. Costs nothing per request beyond one small entry.
class RequestLedger
{
public:
    struct Request
    {
        QString prompt;
        double strength = 0;
        bool operator==(const Request &) const = default;
    };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts as the connection's throttle starts: as if a request had just passed.
    RequestLedger(std::chrono::milliseconds interval, Clock clock);

    // Every request handed to the connection.
    void sent(Request request);
    // A result or an error frame came back: the request it answers or, when the ledger knows
    // none in flight, the latest one that passed (nothing before the first).
    std::optional<Request> answered();
    // A socket opened: what it carries first is the latest request that passed, sent (again)
    // on it; anything that was in flight before is gone. The held-back request stays held.
    void opened();
    // The socket went away: what was in flight gets no answer.
    void closed();

    // Requests that went out, or will, and have no answer yet.
    bool inFlight();
    // When the held-back request goes out, if one is held.
    std::optional<std::chrono::steady_clock::time_point> heldUntil() const;

private:
    void settle();

    std::chrono::milliseconds m_interval;
    Clock m_clock;
    std::chrono::steady_clock::time_point m_lastPassed;
    std::optional<Request> m_latestPassed;
    std::optional<Request> m_held;
    std::deque<Request> m_onTheWire;
};

#pragma once

#include <QString>

// What the result square says about the live session: a headline with its symbol and, when
// offline, the reason in a few plain words, and what "Retry now" retries. Never holds a key,
// a token or a URL. A plain value: the session feeds it, the screen shows it.
class SessionStatus
{
public:
    enum class State { Connecting, Live, Working, Offline };
    enum class Reason {
        None,
        ServiceUnreachable,
        KeyNotFound,
        KeyRefused,
        ServiceError,
        KeychainUnavailable,
    };
    // What "Retry now" does.
    enum class Retry { Nothing, KeyFetch, Connection };

    enum class Key { Fetching, Failed, Arrived };
    // The connection once the key has arrived. Idle: no socket yet, or one closed cleanly
    // (the next request opens one).
    enum class Link { Idle, Connecting, Open, Offline };

    struct Inputs
    {
        Key key = Key::Fetching;
        Reason keyFailure = Reason::None;
        Link link = Link::Idle;
        Reason linkFailure = Reason::None;
        bool inFlight = false; // a request went out (or waits for the throttle), no answer yet
        bool operator==(const Inputs &) const = default;
    };

    SessionStatus() = default;
    explicit SessionStatus(const Inputs &inputs);

    State state() const { return m_state; }
    Reason reason() const { return m_reason; }
    Retry retry() const { return m_retry; }
    // "Connecting", "Live", "Working" or "Offline, retrying": offline, the key fetch and the
    // connection both try again by themselves.
    QString text() const;
    // "service unreachable", "key not found", "key refused", "service error", "keychain
    // unavailable"; empty unless offline.
    QString reasonText() const;
    // A symbol name of the screen's icon set, one per state: never colour alone.
    QString symbol() const;

    bool operator==(const SessionStatus &) const = default;

private:
    State m_state = State::Connecting;
    Reason m_reason = Reason::None;
    Retry m_retry = Retry::Nothing;
};

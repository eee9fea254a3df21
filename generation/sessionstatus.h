#pragma once

#include <QString>

#include <optional>

// What the result square says about the live session: a headline with its symbol and, when
// offline or after a service error, the reason in a few plain words, and what "Retry now"
// retries. Never holds a key, a token or a URL. A plain value: the session feeds it, the
// screen shows it.
class SessionStatus
{
public:
    // Working: a request handed to the socket has no answer yet. ServiceError: the service
    // answered a request with an error, and no picture has come since. NoAnswer: a request
    // went unanswered for the session's time limit, and no answer has come since.
    enum class State { Connecting, Live, Working, Offline, ServiceError, NoAnswer };
    enum class Reason {
        None,
        ServiceUnreachable,
        KeyNotFound,
        KeyRefused,
        ServiceError,
        BuiltInRestarting, // the built-in service stopped by itself and is started again
        BuiltInMissing,    // the built-in service's program is not there: nothing retries
    };
    // What "Retry now" does. Request: sends the unanswered request again.
    enum class Retry { Nothing, KeyFetch, Connection, Request };

    enum class Key { Fetching, Failed, Arrived };
    // The connection once the key has arrived. Idle: no socket yet, or one closed cleanly
    // (the next request opens one).
    enum class Link { Idle, Connecting, Open, Offline };

    // The built-in service, when the session talks to it: None also when it listens, or
    // when the session talks to another service.
    enum class BuiltIn { None, Starting, Restarting, Missing };

    struct Inputs
    {
        Key key = Key::Fetching;
        Reason keyFailure = Reason::None;
        Link link = Link::Idle;
        Reason linkFailure = Reason::None;
        bool inFlight = false; // a request handed to the socket has no answer yet
        bool noAnswer = false;
        std::optional<QString> serviceError; // the service's reason, in its words
        BuiltIn builtIn = BuiltIn::None;
        // The key is used for this session only: no keychain took it.
        bool keySessionOnly = false;
        bool operator==(const Inputs &) const = default;
    };

    SessionStatus() = default;
    explicit SessionStatus(const Inputs &inputs);

    State state() const { return m_state; }
    Reason reason() const { return m_reason; }
    Retry retry() const { return m_retry; }
    // "Connecting", "Live", "Working", "Offline, retrying" (offline, the key fetch and the
    // connection both try again by themselves), "Offline" (nothing can retry), "Service
    // error" or "No answer from the service".
    QString text() const;
    // Offline: "service unreachable", "key not found", "key refused", "service error",
    // "built-in service stopped, restarting", "built-in service not found". Service error:
    // the service's own reason. Live or Working with a key no keychain took: "key not
    // remembered: no keychain". Otherwise empty.
    QString reasonText() const;
    // A symbol name of the screen's icon set, one per state: never colour alone.
    QString symbol() const;

    bool operator==(const SessionStatus &) const = default;

private:
    State m_state = State::Connecting;
    Reason m_reason = Reason::None;
    Retry m_retry = Retry::Nothing;
    QString m_serviceReason;
    bool m_keySessionOnly = false;
};

#include "sessionstatus.h"

SessionStatus::SessionStatus(const Inputs &in)
{
    // The built-in service's own state says more than what its socket sees.
    switch (in.builtIn) {
    case BuiltIn::Starting:
        m_state = State::Connecting;
        return;
    case BuiltIn::Restarting:
        m_state = State::Offline;
        m_reason = Reason::BuiltInRestarting;
        return;
    case BuiltIn::Missing:
        m_state = State::Offline;
        m_reason = Reason::BuiltInMissing;
        return;
    case BuiltIn::None:
        break;
    }
    switch (in.key) {
    case Key::Fetching:
        m_state = State::Connecting;
        return;
    case Key::Failed:
        m_state = State::Offline;
        m_reason = in.keyFailure == Reason::None ? Reason::ServiceError : in.keyFailure;
        m_retry = Retry::KeyFetch;
        return;
    case Key::Arrived:
        break;
    }
    switch (in.link) {
    case Link::Offline:
        m_state = State::Offline;
        m_reason = in.linkFailure == Reason::None ? Reason::ServiceError : in.linkFailure;
        m_retry = Retry::Connection;
        return;
    case Link::Connecting:
        // A request waiting for the socket is shown as the socket it waits for.
        m_state = State::Connecting;
        return;
    case Link::Idle:
    case Link::Open:
        break;
    }
    // Until an answer or a picture settles them, these stay: a request in flight does not
    // hide that the last ones failed.
    if (in.noAnswer) {
        m_state = State::NoAnswer;
        m_retry = Retry::Request;
    } else if (in.serviceError) {
        m_state = State::ServiceError;
        m_serviceReason = *in.serviceError;
    } else {
        m_state = in.inFlight ? State::Working : State::Live;
        m_keySessionOnly = in.keySessionOnly;
    }
}

QString SessionStatus::text() const
{
    switch (m_state) {
    case State::Connecting:
        return QStringLiteral("Connecting");
    case State::Live:
        return QStringLiteral("Live");
    case State::Working:
        return QStringLiteral("Working");
    case State::Offline:
        return m_reason == Reason::BuiltInMissing ? QStringLiteral("Offline")
                                                  : QStringLiteral("Offline, retrying");
    case State::ServiceError:
        return QStringLiteral("Service error");
    case State::NoAnswer:
        return QStringLiteral("No answer from the service");
    }
    return {};
}

QString SessionStatus::reasonText() const
{
    if (m_state == State::ServiceError)
        return m_serviceReason;
    if (m_keySessionOnly)
        return QStringLiteral("key not remembered: no keychain");
    if (m_state != State::Offline)
        return {};
    switch (m_reason) {
    case Reason::None:
        return {};
    case Reason::ServiceUnreachable:
        return QStringLiteral("service unreachable");
    case Reason::KeyNotFound:
        return QStringLiteral("key not found");
    case Reason::KeyRefused:
        return QStringLiteral("key refused");
    case Reason::ServiceError:
        return QStringLiteral("service error");
    case Reason::BuiltInRestarting:
        return QStringLiteral("built-in service stopped, restarting");
    case Reason::BuiltInMissing:
        return QStringLiteral("built-in service not found");
    }
    return {};
}

QString SessionStatus::symbol() const
{
    switch (m_state) {
    case State::Connecting:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case State::Live:
        return QStringLiteral("dot.radiowaves.left.and.right");
    case State::Working:
        return QStringLiteral("hourglass");
    case State::Offline:
        return QStringLiteral("wifi.slash");
    case State::ServiceError:
        return QStringLiteral("exclamationmark.triangle");
    case State::NoAnswer:
        return QStringLiteral("clock");
    }
    return {};
}

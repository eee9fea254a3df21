#include "sessionstatus.h"

#include <QtTest>

using Key = SessionStatus::Key;
using Link = SessionStatus::Link;
using Reason = SessionStatus::Reason;
using Retry = SessionStatus::Retry;

Q_DECLARE_METATYPE(SessionStatus::Inputs)
Q_DECLARE_METATYPE(SessionStatus::Retry)

// The status the result square shows.
class TestSessionStatus : public QObject
{
    Q_OBJECT

private slots:
    void status_data()
    {
        QTest::addColumn<SessionStatus::Inputs>("inputs");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<Retry>("retry");

        const auto in = [](Key key, Reason keyFailure, Link link, Reason linkFailure, bool inFlight,
                           bool noAnswer = false,
                           std::optional<QString> serviceError = std::nullopt) {
            return SessionStatus::Inputs{key,      keyFailure, link,        linkFailure,
                                         inFlight, noAnswer,   serviceError};
        };
        QTest::newRow("fetching the key")
            << in(Key::Fetching, Reason::None, Link::Idle, Reason::None, true) << "Connecting"
            << "" << Retry::Nothing;
        QTest::newRow("record store down")
            << in(Key::Failed, Reason::ServiceUnreachable, Link::Idle, Reason::None, false)
            << "Offline, retrying" << "service unreachable" << Retry::KeyFetch;
        QTest::newRow("no usable key")
            << in(Key::Failed, Reason::KeyNotFound, Link::Idle, Reason::None, false)
            << "Offline, retrying" << "key not found" << Retry::KeyFetch;
        QTest::newRow("key, no socket yet")
            << in(Key::Arrived, Reason::None, Link::Idle, Reason::None, false) << "Live" << ""
            << Retry::Nothing;
        QTest::newRow("socket opening for a request")
            << in(Key::Arrived, Reason::None, Link::Connecting, Reason::None, true)
            << "Connecting" << "" << Retry::Nothing;
        QTest::newRow("request in flight")
            << in(Key::Arrived, Reason::None, Link::Open, Reason::None, true) << "Working" << ""
            << Retry::Nothing;
        QTest::newRow("answered")
            << in(Key::Arrived, Reason::None, Link::Open, Reason::None, false) << "Live" << ""
            << Retry::Nothing;
        QTest::newRow("socket lost")
            << in(Key::Arrived, Reason::None, Link::Offline, Reason::ServiceUnreachable, true)
            << "Offline, retrying" << "service unreachable" << Retry::Connection;
        QTest::newRow("key refused")
            << in(Key::Arrived, Reason::None, Link::Offline, Reason::KeyRefused, false)
            << "Offline, retrying" << "key refused" << Retry::Connection;
        QTest::newRow("service error")
            << in(Key::Arrived, Reason::None, Link::Offline, Reason::ServiceError, false)
            << "Offline, retrying" << "service error" << Retry::Connection;
        // Until a picture comes, the last answer's error stays, also while the next request
        // is out.
        QTest::newRow("error in a result")
            << in(Key::Arrived, Reason::None, Link::Open, Reason::None, true, false,
                  QStringLiteral("model exploded"))
            << "Service error"
            << "model exploded" << Retry::Nothing;
        QTest::newRow("nothing answered in time")
            << in(Key::Arrived, Reason::None, Link::Idle, Reason::None, false, true,
                  QStringLiteral("model exploded"))
            << "No answer from the service"
            << "" << Retry::Request;
        QTest::newRow("a lost link comes before an error in a result")
            << in(Key::Arrived, Reason::None, Link::Offline, Reason::ServiceUnreachable, false,
                  true, QStringLiteral("model exploded"))
            << "Offline, retrying"
            << "service unreachable" << Retry::Connection;

        // The built-in service's own state, over what its socket sees.
        const auto builtIn = [](SessionStatus::Inputs inputs, SessionStatus::BuiltIn state) {
            inputs.builtIn = state;
            return inputs;
        };
        const SessionStatus::Inputs lostLink =
            in(Key::Arrived, Reason::None, Link::Offline, Reason::ServiceUnreachable, true);
        QTest::newRow("built-in service starting")
            << builtIn(in(Key::Fetching, Reason::None, Link::Idle, Reason::None, false),
                       SessionStatus::BuiltIn::Starting)
            << "Connecting"
            << "" << Retry::Nothing;
        QTest::newRow("built-in service stopped")
            << builtIn(lostLink, SessionStatus::BuiltIn::Restarting) << "Offline, retrying"
            << "built-in service stopped, restarting" << Retry::Nothing;
        QTest::newRow("built-in service not installed")
            << builtIn(in(Key::Fetching, Reason::None, Link::Idle, Reason::None, false),
                       SessionStatus::BuiltIn::Missing)
            << "Offline"
            << "built-in service not found" << Retry::Nothing;

        // A key no keychain took works all the same; the status says it will not be kept.
        const auto sessionOnly = [](SessionStatus::Inputs inputs) {
            inputs.keySessionOnly = true;
            return inputs;
        };
        QTest::newRow("key not remembered, live")
            << sessionOnly(in(Key::Arrived, Reason::None, Link::Open, Reason::None, false))
            << "Live"
            << "key not remembered: no keychain" << Retry::Nothing;
        QTest::newRow("key not remembered, working")
            << sessionOnly(in(Key::Arrived, Reason::None, Link::Open, Reason::None, true))
            << "Working"
            << "key not remembered: no keychain" << Retry::Nothing;
        QTest::newRow("key not remembered, but the link is lost")
            << sessionOnly(lostLink) << "Offline, retrying"
            << "service unreachable" << Retry::Connection;
        QTest::newRow("key not remembered, and an error in a result")
            << sessionOnly(in(Key::Arrived, Reason::None, Link::Open, Reason::None, false, false,
                              QStringLiteral("model exploded")))
            << "Service error"
            << "model exploded" << Retry::Nothing;
    }
    void status()
    {
        QFETCH(SessionStatus::Inputs, inputs);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QFETCH(Retry, retry);
        const SessionStatus status(inputs);
        QCOMPARE(status.text(), text);
        QCOMPARE(status.reasonText(), reason);
        QCOMPARE(status.retry(), retry);
        QVERIFY(!status.symbol().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSessionStatus)
#include "tst_sessionstatus.moc"

#include "fakeclock.h"
#include "requestledger.h"
#include "sessionstatus.h"

#include <QtTest>

using Key = SessionStatus::Key;
using Link = SessionStatus::Link;
using Reason = SessionStatus::Reason;
using Retry = SessionStatus::Retry;

Q_DECLARE_METATYPE(SessionStatus::Inputs)
Q_DECLARE_METATYPE(SessionStatus::Retry)

// The status the result square shows, and the ledger that pairs results with requests.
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

        const auto in = [](Key key, Reason keyFailure, Link link, Reason linkFailure,
                           bool inFlight) {
            return SessionStatus::Inputs{key, keyFailure, link, linkFailure, inFlight};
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
        QTest::newRow("keychain refuses")
            << in(Key::Failed, Reason::KeychainUnavailable, Link::Idle, Reason::None, false)
            << "Offline, retrying" << "keychain unavailable" << Retry::KeyFetch;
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

    // Scripts of sends (prompt), clock moves (+ms), answers (?expected prompt or ?- for none),
    // socket opened (open) and closed (close). The throttle interval is 128 ms.
    void ledger_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::newRow("one at a time") << QStringList{"+200", "a", "?a", "+200", "b", "?b"};
        QTest::newRow("two in flight") << QStringList{"+200", "a", "+200", "b", "?a", "?b"};
        QTest::newRow("within the interval: the latest goes out later")
            << QStringList{"+200", "a", "+50", "b", "+10", "c", "?a", "+100", "?c"};
        QTest::newRow("held one goes out with no send after it")
            << QStringList{"+200", "a", "+50", "b", "+200", "?a", "?b"};
        QTest::newRow("right after the connection is made")
            << QStringList{"a", "+200", "?a"};
        QTest::newRow("socket opens with the latest only")
            << QStringList{"+200", "a", "+200", "b", "open", "?b", "?b"};
        QTest::newRow("clean close forgets what was in flight")
            << QStringList{"+200", "a", "close", "+200", "b", "open", "?b"};
        QTest::newRow("an extra answer is the latest's") << QStringList{"+200", "a", "?a", "?a"};
        QTest::newRow("nothing sent yet") << QStringList{"?-"};
    }
    void ledger()
    {
        QFETCH(QStringList, script);
        FakeClock clock;
        RequestLedger ledger(std::chrono::milliseconds(128), clock.clock());
        for (const QString &step : script) {
            if (step.startsWith('+')) {
                clock.advance(step.mid(1).toInt());
            } else if (step == u"open") {
                ledger.opened();
            } else if (step == u"close") {
                ledger.closed();
            } else if (step.startsWith('?')) {
                const auto answered = ledger.answered();
                if (step == u"?-")
                    QVERIFY(!answered);
                else
                    QCOMPARE(answered ? answered->prompt : QStringLiteral("(none)"), step.mid(1));
            } else {
                ledger.sent({step, 0.5});
                QVERIFY(ledger.inFlight());
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestSessionStatus)
#include "tst_sessionstatus.moc"

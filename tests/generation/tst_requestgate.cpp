#include "fakeclock.h"
#include "requestgate.h"

#include <QtTest>

using namespace std::chrono_literals;

// The gate on its own, with a clock the script moves and a driver that wakes the gate when it
// asked to be woken, one millisecond after (as the session's timer does).
class TestRequestGate : public QObject
{
    Q_OBJECT

private slots:
    // Script steps:
    //   +N       N ms go by (the gate is woken on the way when it asked to be)
    //   open     the connection exists
    //   f:X      a finished snapshot with description X is offered
    //   l:X      the stroke in progress changed (description X)
    //   j / j0   the live picture asked for comes / comes empty (no stroke)
    //   h / hx   the oldest passed request is confirmed handed over now / never handed over
    //   ?X / ?-  an answer comes: it pairs with X / with nothing
    //   opened   a new socket opened
    //   lost / lost+   the socket is gone (+: resend the newest unanswered)
    //   resend   "Retry now" for what got no answer
    //   close    the connection goes for good (another service)
    // Log: "pass X@t", "encode@t", "timeout@t" (t in ms on the script's clock).
    void script_data()
    {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("a change waits for the connection and its first window")
            << QStringList{"f:a", "+200", "open", "+128", "+1"} << QStringList{"pass a@329"};
        QTest::newRow("the next waits for the confirmed hand-over, then strictly the interval")
            << QStringList{"open", "+200", "f:a", "f:b", "+300", "h", "+128", "+1"}
            << QStringList{"pass a@200", "pass b@629"};
        QTest::newRow("exactly the interval after the hand-over is not enough")
            << QStringList{"open", "+200", "f:a", "h", "+128", "f:b", "+1"}
            << QStringList{"pass a@200", "pass b@329"};
        QTest::newRow("the window counts from the hand-over, not from the decision")
            << QStringList{"open", "+200", "f:a", "+50", "h", "f:b", "+100", "+100"}
            << QStringList{"pass a@200", "pass b@379"};
        QTest::newRow("the newest waiting change replaces the older ones")
            << QStringList{"open", "+200", "f:a", "h", "f:b", "+20", "f:c", "+20", "f:d", "+200"}
            << QStringList{"pass a@200", "pass d@329"};
        QTest::newRow("two unanswered at most: the third goes out with an answer")
            << QStringList{"open", "+200", "f:a", "h", "+200", "f:b", "h",  "+200",
                           "f:c",  "+500", "?a",  "h", "+200", "?b",  "?c", "?-"}
            << QStringList{"pass a@200", "pass b@400", "pass c@1100"};
        QTest::newRow("an answer with nothing handed over pairs with nothing")
            << QStringList{"?-", "open", "+200", "f:a", "?-", "h", "?a"}
            << QStringList{"pass a@200"};
        QTest::newRow("a new socket starts a new record")
            << QStringList{"open", "+200", "f:a", "h", "+200", "f:b", "h", "opened", "?-"}
            << QStringList{"pass a@200", "pass b@400"};
        QTest::newRow("a passed request waiting for the socket survives its opening")
            << QStringList{"open",   "+200", "f:a", "lost", "f:b", "+300",
                           "opened", "h",    "?a",  "+129", "h",   "?b"}
            << QStringList{"pass a@200", "pass b@629"};
        QTest::newRow("a socket lost by accident: the newest unanswered goes out again")
            << QStringList{"open", "+200", "f:a", "h", "+100", "lost+", "+28", "+1", "h", "?a"}
            << QStringList{"pass a@200", "pass a@329"};
        QTest::newRow("a clean close resends nothing")
            << QStringList{"open", "+200", "f:a", "h", "+100", "lost", "+500", "?-"}
            << QStringList{"pass a@200"};
        QTest::newRow("a newer waiting change goes instead of the lost one")
            << QStringList{"open", "+200", "f:a", "h", "f:b", "lost+", "+200", "h", "?b"}
            << QStringList{"pass a@200", "pass b@329"};
        QTest::newRow("a live change is encoded only when it could pass")
            << QStringList{"open", "+200", "f:a", "h", "l:x", "+50",
                           "l:y",  "+100", "j",   "h", "?a",  "?y"}
            << QStringList{"pass a@200", "encode@329", "pass y@350"};
        QTest::newRow("a finished snapshot overtakes the live picture being encoded")
            << QStringList{"open", "+200", "l:x", "+10", "f:b", "j", "h", "?b", "?-"}
            << QStringList{"encode@200", "pass b@210"};
        QTest::newRow("no stroke to encode: nothing goes")
            << QStringList{"open", "+200", "l:x", "j0", "+500", "?-"} << QStringList{"encode@200"};
        QTest::newRow("no answer in time: all lost, Retry now sends the newest again")
            << QStringList{"open", "+200", "f:a",  "h",      "+200", "f:b", "h",
                           "+801", "?-",   "+500", "resend", "h",    "?b"}
            << QStringList{"pass a@200", "pass b@400", "timeout@1201", "pass b@1701"};
        QTest::newRow("a request never handed over leaves the window as it was")
            << QStringList{"open", "+200", "f:a", "hx", "f:b", "h", "?b"}
            << QStringList{"pass a@200", "pass b@200"};
        QTest::newRow("another service: the newest request goes out on it")
            << QStringList{"open",  "+200", "f:a",  "h",    "?a", "+300",
                           "close", "+500", "open", "+129", "h",  "?a"}
            << QStringList{"pass a@200", "pass a@1129"};
        QTest::newRow("another service: what the old one had never pairs with an answer")
            << QStringList{"open",  "+200", "f:a",  "h",    "+200", "f:b", "h",
                           "close", "?-",   "open", "+129", "h",    "?b"}
            << QStringList{"pass a@200", "pass b@400", "pass b@529"};
        QTest::newRow("another service: a newer change goes instead")
            << QStringList{"open", "+200", "f:a",  "h", "?a", "close",
                           "f:b",  "open", "+129", "h", "?b"}
            << QStringList{"pass a@200", "pass b@329"};
        QTest::newRow("another service: the live picture being encoded waits for it")
            << QStringList{"open", "+200", "l:x", "close", "j", "+50", "open", "+129", "h", "?x"}
            << QStringList{"encode@200", "pass x@379"};
    }
    void script()
    {
        QFETCH(QStringList, script);
        QFETCH(QStringList, log);

        FakeClock clock;
        QStringList events;
        std::optional<RequestGate::TimePoint> wake;
        const auto at = [&] {
            return QStringLiteral("@%1").arg(clock.offsetMs->load());
        };
        std::deque<quint64> passed; // not yet confirmed, oldest first
        RequestGate::Options options;
        options.answerTimeout = 1000ms;
        RequestGate gate(
            options, clock.clock(),
            {[&](quint64 id, const RequestGate::Request &request, const QByteArray &jpeg) {
                 QVERIFY(!jpeg.isEmpty());
                 events.append(QStringLiteral("pass ") + request.prompt + at());
                 passed.push_back(id);
             },
             [&] { events.append(QStringLiteral("encode") + at()); },
             [&] { events.append(QStringLiteral("timeout") + at()); },
             [&](std::optional<RequestGate::TimePoint> when) {
                 wake = when;
             }});

        for (const QString &step : std::as_const(script)) {
            if (step.startsWith('+')) {
                const qint64 target = *clock.offsetMs + step.mid(1).toLongLong();
                // The owner's timer: one millisecond after the wished time.
                while (wake && *wake + 1ms <= clock.base + std::chrono::milliseconds(target)) {
                    clock.set(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *std::exchange(wake, std::nullopt) + 1ms - clock.base)
                                  .count());
                    gate.wake();
                }
                clock.set(target);
            } else if (step == u"open") {
                gate.open();
            } else if (step.startsWith(u"f:")) {
                gate.offer({step.mid(2), 0.5}, "jpeg");
            } else if (step.startsWith(u"l:")) {
                gate.offerLive({step.mid(2), 0.5});
            } else if (step == u"j" || step == u"j0") {
                gate.liveSnapshotReady(step == u"j" ? QByteArray("live") : QByteArray());
            } else if (step == u"h" || step == u"hx") {
                QVERIFY2(!passed.empty(), "nothing to confirm");
                const quint64 id = passed.front();
                passed.pop_front();
                gate.handedOver(id,
                                step == u"h" ? std::make_optional(clock.clock()()) : std::nullopt);
            } else if (step.startsWith('?')) {
                const auto request = gate.answered();
                QCOMPARE(request ? request->prompt : QStringLiteral("-"), step.mid(1));
            } else if (step == u"opened") {
                gate.socketOpened();
            } else if (step == u"lost" || step == u"lost+") {
                gate.socketLost(step == u"lost+");
            } else if (step == u"close") {
                gate.close();
                passed.clear();
            } else if (step == u"resend") {
                QVERIFY(gate.resendLost());
            } else {
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
            }
            QVERIFY(gate.unanswered() <= options.maxUnanswered);
        }
        QCOMPARE(events, log);
    }

    // The caption's facts travel with the request, whatever changes after it passed.
    void requestCarriesWhatMadeIt()
    {
        FakeClock clock;
        QList<RequestGate::Request> passed;
        quint64 lastId = 0;
        RequestGate gate({}, clock.clock(),
                         {[&](quint64 id, const RequestGate::Request &request, const QByteArray &) {
                              passed.append(request);
                              lastId = id;
                          },
                          [] {}, [] {},
                          [](auto) {
                          }});
        gate.open();
        clock.advance(200);
        const RequestGate::Request blank{QStringLiteral("a red house"), 0.25, 42, true};
        gate.offer(blank, "jpeg");
        QCOMPARE(passed, QList<RequestGate::Request>{blank});
        gate.handedOver(lastId, clock.clock()());
        QVERIFY(gate.awaitingAnswer());
        QCOMPARE(gate.answered(), std::optional(blank));
        QVERIFY(!gate.awaitingAnswer());
    }
};

QTEST_GUILESS_MAIN(TestRequestGate)
#include "tst_requestgate.moc"

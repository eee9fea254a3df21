// When a connection's newer request stops the job running at the engine, and what the client
// gets for each request: driven step by step on a fake clock.
#include "requestchannel.h"

#include <QtTest>

#include <nlohmann/json.hpp>

namespace {

// A channel whose reads finish at once and whose jobs end when a step says so.
struct Channel
{
    qint64 clock = 0;
    QList<quint64> reads;
    QStringList runs;
    QStringList cancels;
    QStringList sent;
    std::optional<quint64> running;
    RequestChannel channel{RequestChannel::Hooks{
        [this](quint64 seq, QString) { reads.append(seq); },
        [this](quint64 seq, const EngineRequest &) {
            runs.append(QString::number(seq));
            running = seq;
        },
        [this](Answer answer) {
            if (answer.picture) {
                sent.append(QString::fromUtf8(answer.frames.front().text.toUtf8()));
                return;
            }
            const auto frame = nlohmann::json::parse(answer.frames.front().text.toStdString());
            sent.append(QString::fromStdString(frame.value("error", "")).left(1));
        },
        [this](quint64 seq) { cancels.append(QString::number(seq)); },
        [this] { return clock; }}};

    void request()
    {
        channel.received(QString());
        channel.readDone(reads.takeLast(), EngineRequest{});
    }
    void end(const QString &how) // "p" a picture, "s" stopped, "e" an engine error
    {
        const quint64 seq = *std::exchange(running, std::nullopt);
        Answer answer;
        if (how == QLatin1String("p")) {
            answer.picture = true;
            answer.frames.push_back({QStringLiteral("p%1").arg(seq), {}});
        } else {
            answer = errorAnswer(how == QLatin1String("s") ? QStringLiteral("superseded")
                                                           : QStringLiteral("engine_error"),
                                 QStringLiteral("why"));
        }
        channel.jobDone(seq, std::move(answer));
    }
};

} // namespace

class TestRequestChannel : public QObject
{
    Q_OBJECT

private slots:
    // Steps: "r" a request, "tN" N ms pass, "dp" / "ds" / "de" the running job ends with a
    // picture, stopped, or with an engine error. Sent answers: "pN" the picture of request N,
    // "s" superseded, "e" an error.
    void stopsStaleJobs_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("cancels");
        QTest::addColumn<QString>("runs");
        QTest::addColumn<QString>("sent");
        QTest::newRow("nothing stopped before the engine made a picture")
            << "r t10 r t10 r dp dp"
            << ""
            << "0 2"
            << "p0 s p2";
        QTest::newRow("a newer request stops the running job")
            << "r t1000 dp r t50 r ds dp"
            << "1"
            << "0 1 2"
            << "p0 s p2";
        QTest::newRow("a job about to end is let finish")
            << "r t1000 dp r t900 r dp dp"
            << ""
            << "0 1 2"
            << "p0 p1 p2";
        QTest::newRow("one stop per job; the newest request waits for it")
            << "r t1000 dp r t10 r t10 r ds dp"
            << "1"
            << "0 1 3"
            << "p0 s s p3";
        QTest::newRow("a job the engine could not stop keeps its picture")
            << "r t1000 dp r t10 r dp dp"
            << "1"
            << "0 1 2"
            << "p0 p1 p2";
        // The wait runs on across stopped jobs: after an engine-time and 600 ms without a
        // picture, the running job is kept.
        QTest::newRow("a client that waited long keeps its job")
            << "r t1000 dp r t50 r t100 ds t700 r t50 ds t750 r dp dp"
            << "1 2"
            << "0 1 2 3 4"
            << "p0 s s p3 p4";
        QTest::newRow("an error is an answer: the wait starts again")
            << "r t1000 dp r t2000 de r t50 r ds dp"
            << "2"
            << "0 1 2 3"
            << "p0 e s p3";
    }
    void stopsStaleJobs()
    {
        QFETCH(QString, steps);
        QFETCH(QString, cancels);
        QFETCH(QString, runs);
        QFETCH(QString, sent);
        Channel c;
        for (const QString &step : steps.split(QLatin1Char(' '))) {
            if (step == QLatin1String("r"))
                c.request();
            else if (step.startsWith(QLatin1Char('t')))
                c.clock += step.mid(1).toLongLong();
            else
                c.end(step.mid(1));
        }
        QCOMPARE(c.cancels.join(QLatin1Char(' ')), cancels);
        QCOMPARE(c.runs.join(QLatin1Char(' ')), runs);
        QCOMPARE(c.sent.join(QLatin1Char(' ')), sent);
        QCOMPARE(c.channel.unanswered(), 0);
    }
};

QTEST_GUILESS_MAIN(TestRequestChannel)
#include "tst_requestchannel.moc"

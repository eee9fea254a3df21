#include "fakeclock.h"
#include "localservice.h"
#include "rawserver.h"
#include "realtime.h"
#include "tokenrequest.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <mutex>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const QString kAppId = QStringLiteral("110602490-lcm");
const QString kKey = QStringLiteral("test-key-3f9a");

// Outcomes arrive on the realtime thread; the test reads them on its own. The pooled socket
// outlives every test, so the callback owns what it writes to.
struct Collector
{
    struct Data
    {
        std::mutex mutex;
        std::vector<Outcome<LcmResponse>> outcomes;
    };
    std::shared_ptr<Data> d = std::make_shared<Data>();

    ServiceClient::ResultCallback callback()
    {
        return [d = d](Outcome<LcmResponse> outcome) {
            std::lock_guard lock(d->mutex);
            d->outcomes.push_back(std::move(outcome));
        };
    }
    int count()
    {
        std::lock_guard lock(d->mutex);
        return int(d->outcomes.size());
    }
    Outcome<LcmResponse> at(int i)
    {
        std::lock_guard lock(d->mutex);
        return d->outcomes.at(std::size_t(i));
    }
    std::optional<RealtimeError> errorAt(int i)
    {
        const auto outcome = at(i);
        if (const auto *error = std::get_if<RealtimeError>(&outcome))
            return *error;
        return std::nullopt;
    }
};

// Status changes, as "Connecting", "Open", "Offline/<reason>".
struct StatusLog
{
    struct Data
    {
        std::mutex mutex;
        QStringList changes;
    };
    std::shared_ptr<Data> d = std::make_shared<Data>();

    StatusCallback callback()
    {
        return [d = d](const ConnectionStatus &status) {
            static const char *const states[] = {"Connecting", "Open", "Offline"};
            static const char *const reasons[] = {"None", "Unreachable", "KeyRefused",
                                                  "ServiceError"};
            QString text = QString::fromLatin1(states[int(status.state)]);
            if (status.state == ConnectionStatus::State::Offline)
                text += QLatin1Char('/') + QString::fromLatin1(reasons[int(status.reason)]);
            std::lock_guard lock(d->mutex);
            d->changes.append(text);
        };
    }
    QStringList all()
    {
        std::lock_guard lock(d->mutex);
        return d->changes;
    }
};

// The realtime thread's word on each request: (id, handed over at ms on the session clock,
// or -1 for never).
struct HandOverLog
{
    struct Data
    {
        std::mutex mutex;
        QList<std::pair<quint64, qint64>> reports;
    };
    std::shared_ptr<Data> d = std::make_shared<Data>();
    std::chrono::steady_clock::time_point base;

    HandOverCallback callback()
    {
        return [d = d, base = base](quint64 id,
                                    std::optional<std::chrono::steady_clock::time_point> at) {
            std::lock_guard lock(d->mutex);
            d->reports.append(
                {id, at ? std::chrono::duration_cast<std::chrono::milliseconds>(*at - base).count()
                        : -1});
        };
    }
    QList<std::pair<quint64, qint64>> all()
    {
        std::lock_guard lock(d->mutex);
        return d->reports;
    }
};

QString uniqueKey()
{
    static int counter = 0;
    return QStringLiteral("test-%1").arg(++counter);
}

// A small real sketch, so the local service has something to render.
const QString &sketchUrl()
{
    static const QString url = [] {
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(Qt::white);
        for (int i = 8; i < 56; ++i)
            image.setPixel(i, i, qRgb(0, 0, 0));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 100);
        return jpegDataUrl(jpeg);
    }();
    return url;
}

LcmInput input(const QString &prompt)
{
    return LcmInput{prompt, sketchUrl(), LcmInput::kSeed, true, 0.73};
}

QString promptOf(const QByteArray &frame)
{
    return QString::fromStdString(json::parse(frame.toStdString()).at("prompt").get<std::string>());
}

QByteArray imagesFrame(const char *url = "data:image/jpeg;base64,AA==")
{
    return QByteArray::fromStdString(
        json{{"images", json::array({{{"url", url}, {"width", 8}, {"height", 4}}})}}.dump());
}

QByteArray toMsgpack(const json &value)
{
    const auto bytes = json::to_msgpack(value);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

ServiceEndpoints endpointsFor(const QString &base)
{
    ServiceEndpoints endpoints;
    endpoints.restBase = QUrl(base);
    endpoints.gatewayDomain = QStringLiteral("gateway.invalid");
    QUrl ws(base);
    ws.setScheme(QStringLiteral("ws"));
    endpoints.realtimeBase = ws;
    return endpoints;
}

// One connection on a pool key of its own, with its own clock, outcomes, status changes and
// hand-overs. Not movable: the callbacks point at its members.
struct Session
{
    Collector collector;
    FakeClock clock;
    std::shared_ptr<TypedConnection> connection;
    StatusLog statuses;
    HandOverLog handOvers;
    quint64 lastId = 0;

    explicit Session(const QString &base, RealtimeOptions options = {}, const QString &key = kKey)
    {
        options.clock = clock.clock();
        handOvers.base = clock.base;
        const ServiceClient client(key, endpointsFor(base), options);
        connection = client.connect(kAppId, uniqueKey(), collector.callback(), statuses.callback(),
                                    handOvers.callback());
    }
    ~Session() { connection->close(); } // no retries in the background of later tests

    bool send(const QString &prompt) { return !connection->send(++lastId, input(prompt)); }
};

RealtimeOptions retryingAfter(std::chrono::milliseconds delay)
{
    RealtimeOptions options;
    options.firstRetryDelay = delay;
    return options;
}

} // namespace

class TestRealtime : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> startService(ServiceOptions options = {})
    {
        options.key = kKey;
        options.framesKept = 64;
        auto service = std::make_unique<LocalService>(options);
        if (!service->listen())
            qFatal("%s", qPrintable(service->errorString()));
        return service;
    }

private slots:
    void allowedApplication_data()
    {
        QTest::addColumn<QString>("applicationId");
        QTest::addColumn<QString>("allowed");
        QTest::newRow("app id") << "110602490-lcm"
                                << "lcm";
        QTest::newRow("several pieces") << "123-fast-sdxl"
                                        << "fast-sdxl";
        QTest::newRow("empty pieces dropped") << "-123--a-"
                                              << "a";
        QTest::newRow("no dash") << "plain"
                                 << "";
    }
    void allowedApplication()
    {
        QFETCH(QString, applicationId);
        QFETCH(QString, allowed);
        QCOMPARE(::allowedApplication(applicationId), allowed);
    }

    void firstSendRequestsTokenThenOpensSocket()
    {
        RawServer server;
        Session session(server.baseUrl());
        QCOMPARE(session.connection->socket()->state(), RealtimeSocket::State::Idle);

        session.clock.set(200);
        const LcmInput request = input(QStringLiteral("Moon on a sea"));
        QVERIFY(!session.connection->send(7, request));
        QTRY_COMPARE(server.textFrames.size(), 1);

        // Connecting opened nothing: this request asked for the only token.
        QCOMPARE(server.tokenRequests.size(), 1);
        const auto &token = server.tokenRequests.first();
        QCOMPARE(token.target, QByteArray("/tokens/"));
        QCOMPARE(token.headers.value("authorization"), "Key " + kKey.toUtf8());
        QCOMPARE(token.headers.value("accept"), QByteArray("application/json"));
        QCOMPARE(token.headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(token.headers.value("user-agent").contains(" - "));
        QCOMPARE(json::parse(token.body.toStdString()),
                 json::parse(R"({"allowed_apps":["lcm"],"token_expiration":300})"));

        QCOMPARE(server.upgradeTargets.size(), 1);
        QCOMPARE(server.upgradeTargets.first().path(), QStringLiteral("/ws"));
        QCOMPARE(QUrlQuery(server.upgradeTargets.first()).queryItemValue("fal_jwt_token"),
                 QStringLiteral("raw-token"));
        QCOMPARE(server.textFrames.first(), encodeJson(request));
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::Open);
        QTRY_COMPARE(session.handOvers.all(), (QList<std::pair<quint64, qint64>>{{7, 200}}));
    }

    void tokenBody_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token");
        QTest::newRow("JSON string") << QByteArray("\"abc.def\"") << "abc.def";
        QTest::newRow("no quotes") << QByteArray("abc.def") << "abc.def";
        QTest::newRow("reserved characters") << QByteArray("\"a+b/c=&d e\"") << "a+b/c=&d e";
    }
    void tokenBody()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        RawServer server;
        server.tokenBody = body;
        Session session(server.baseUrl());
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(server.upgradeTargets.size(), 1);
        // Percent-encoded into the query, so it reads back whole.
        QCOMPARE(QUrlQuery(server.upgradeTargets.first())
                     .queryItemValue("fal_jwt_token", QUrl::FullyDecoded),
                 token);
    }

    void tokenFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("statusLine");
        const int failed = int(RealtimeError::Kind::TokenRequestFailed);
        QTest::newRow("401 with detail")
            << 401 << QByteArray(R"({"detail":"No user found for Key ID and Secret"})") << failed
            << "No user found for Key ID and Secret"
            << "Offline/KeyRefused";
        QTest::newRow("401 not JSON")
            << 401 << QByteArray("<html>nope</html>") << failed << "unauthorized"
            << "Offline/KeyRefused";
        QTest::newRow("detail not a string")
            << 403 << QByteArray(R"({"detail":[1]})") << failed << "forbidden"
            << "Offline/KeyRefused";
        QTest::newRow("JSON string body")
            << 500 << QByteArray("\"overloaded\"") << failed << "overloaded"
            << "Offline/ServiceError";
        QTest::newRow("429 empty body") << 429 << QByteArray() << failed << "too many requests"
                                        << "Offline/ServiceError";
        QTest::newRow("200 not UTF-8")
            << 200 << QByteArray("\"\xff\xfe\"") << int(RealtimeError::Kind::Unauthorized) << ""
            << "Offline/ServiceError";
    }
    void tokenFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, statusLine);
        RawServer server;
        server.tokenStatus = status;
        server.tokenBody = body;
        Session session(server.baseUrl(), retryingAfter(100ms));
        QVERIFY(session.send(QStringLiteral("first")));
        QTRY_COMPARE(session.collector.count(), 1);
        const auto error = session.collector.errorAt(0);
        QVERIFY(error);
        QCOMPARE(int(error->kind), kind);
        if (error->kind == RealtimeError::Kind::TokenRequestFailed) {
            QCOMPARE(error->status, status);
            QCOMPARE(error->message, message);
        }
        QVERIFY(!error->description().contains(kKey));
        QCOMPARE(session.statuses.all(), QStringList({"Connecting", statusLine}));
        QVERIFY(server.upgradeTargets.isEmpty());

        // Retries ask again and report nothing more; a request made meanwhile replaces the
        // waiting one, which is reported as never handed over.
        QTRY_VERIFY(server.tokenRequests.size() >= 3);
        server.tokenStatus = 201;
        server.tokenBody = "\"second-try\"";
        QVERIFY(session.send(QStringLiteral("second")));
        QTRY_COMPARE(server.textFrames.size(), 1);
        QCOMPARE(promptOf(server.textFrames.first()), QStringLiteral("second"));
        QCOMPARE(session.collector.count(), 1);
        QCOMPARE(session.statuses.all(), QStringList({"Connecting", statusLine, "Open"}));
        QTRY_COMPARE(session.handOvers.all().size(), 2);
        QCOMPARE(session.handOvers.all().first(), std::make_pair(quint64(1), qint64(-1)));
        QCOMPARE(session.handOvers.all().last().first, quint64(2));
    }

    void transportFailureOfTokenRequest()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close(); // nothing listens there now
        Session session(base);
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        QCOMPARE(session.collector.errorAt(0)->kind, RealtimeError::Kind::Network);
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::WaitingToRetry);
        QCOMPARE(session.statuses.all(), QStringList({"Connecting", "Offline/Unreachable"}));
    }

    void plainTextRefusedOffLoopback_data()
    {
        QTest::addColumn<QString>("restBase");
        QTest::addColumn<QString>("realtimeBase");
        QTest::newRow("plain http token host") << "http://example.com"
                                               << "";
        QTest::newRow("plain ws socket host") << ""
                                              << "ws://example.com";
    }
    void plainTextRefusedOffLoopback()
    {
        QFETCH(QString, restBase);
        QFETCH(QString, realtimeBase);
        RawServer server;
        Collector collector;
        ServiceEndpoints endpoints = endpointsFor(server.baseUrl());
        if (!restBase.isEmpty())
            endpoints.restBase = QUrl(restBase);
        if (!realtimeBase.isEmpty())
            endpoints.realtimeBase = QUrl(realtimeBase);
        ServiceClient client(kKey, endpoints);
        auto connection = client.connect(kAppId, uniqueKey(), collector.callback());
        QVERIFY(!connection->send(1, input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        QCOMPARE(collector.errorAt(0)->kind, RealtimeError::Kind::Configuration);
        QVERIFY(server.upgradeTargets.isEmpty());
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
    }

    // The hand-over is stamped when the frame goes to the socket, not when it was sent: a
    // request that waits for the socket to open is stamped when it opens.
    void handOverIsStampedWhenTheFrameGoesToTheSocket()
    {
        RawServer server;
        server.holdTokenAnswer = true;
        Session session(server.baseUrl());
        session.clock.set(200);
        QVERIFY(session.send(QStringLiteral("a")));
        QTRY_COMPARE(server.tokenRequests.size(), 1);
        session.clock.set(5000);
        server.releaseToken();
        QTRY_COMPARE(session.handOvers.all(), (QList<std::pair<quint64, qint64>>{{1, 5000}}));
        QTRY_COMPARE(server.textFrames.size(), 1);

        session.clock.set(6000); // on the open socket: at once
        QVERIFY(session.send(QStringLiteral("b")));
        QTRY_COMPARE(session.handOvers.all().size(), 2);
        QCOMPARE(session.handOvers.all().last(), std::make_pair(quint64(2), qint64(6000)));
        QCOMPARE(session.collector.count(), 0);
    }

    // While the socket opens one request waits; a newer one replaces it, and close() cancels
    // it. Each is reported, once.
    void waitingRequestReplacedOrCancelled()
    {
        RawServer server;
        server.holdTokenAnswer = true;
        Session session(server.baseUrl());
        for (const char *prompt : {"a", "b", "c"})
            QVERIFY(session.send(QString::fromLatin1(prompt)));
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::FetchingToken);
        server.releaseToken();
        QTRY_COMPARE(server.textFrames.size(), 1);
        QCOMPARE(promptOf(server.textFrames.first()), QStringLiteral("c"));
        QCOMPARE(server.tokenRequests.size(), 1); // one token request at a time
        QTRY_COMPARE(session.handOvers.all().size(), 3);
        QCOMPARE(session.handOvers.all().at(0), std::make_pair(quint64(1), qint64(-1)));
        QCOMPARE(session.handOvers.all().at(1), std::make_pair(quint64(2), qint64(-1)));
        QCOMPARE(session.handOvers.all().at(2).first, quint64(3));

        // A request waiting for a new token when close() comes is cancelled, and no socket
        // opens for it.
        session.connection->close();
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::Idle);
        server.holdTokenAnswer = true;
        server.tokenBody = "\"new-token\"";
        // The held token opens the next socket; only a lost one is asked for again.
        QVERIFY(session.send(QStringLiteral("cancelled")));
        session.connection->close();
        QTRY_COMPARE(session.handOvers.all().size(), 4);
        QCOMPARE(session.handOvers.all().at(3), std::make_pair(quint64(4), qint64(-1)));
        QVERIFY(session.send(QStringLiteral("after close")));
        QTRY_COMPARE(server.textFrames.size(), 2);
        QCOMPARE(promptOf(server.textFrames.at(1)), QStringLiteral("after close"));
        QCOMPARE(session.collector.count(), 0);
    }

    // The frame table itself is in tst_records; here: text and binary frames reach the
    // classification, its outcome reaches the callback, and the socket stays open.
    void incomingFramesOverTheSocket_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("expected"); // "result", "service", "ignored", "parse"
        QTest::newRow("JSON result") << false << imagesFrame() << "result";
        QTest::newRow("MessagePack result")
            << true
            << toMsgpack(json{
                   {"images", json::array({{{"url", "u"}, {"width", 300}, {"height", 70000}}})}})
            << "result";
        QTest::newRow("service error")
            << false
            << QByteArray(R"({"type":"x-fal-error","error":"overloaded","reason":"try later"})")
            << "service";
        QTest::newRow("message") << false << QByteArray(R"({"type":"x-fal-message"})") << "ignored";
        QTest::newRow("MessagePack truncated")
            << true << toMsgpack(json{{"images", json::array()}}).chopped(2) << "parse";
    }
    void incomingFramesOverTheSocket()
    {
        QFETCH(bool, binary);
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        RawServer server;
        Session session(server.baseUrl());
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::Open);

        if (binary)
            server.sendBinary(frame);
        else
            server.sendText(frame);
        server.sendText(imagesFrame("sentinel")); // everything before it has been handled

        const int wanted = expected == QLatin1String("ignored") ? 1 : 2;
        QTRY_VERIFY(session.collector.count() >= wanted);
        QCOMPARE(session.collector.count(), wanted);
        const auto last = session.collector.at(wanted - 1);
        QVERIFY(std::holds_alternative<LcmResponse>(last));
        QCOMPARE(std::get<LcmResponse>(last).images.at(0).url, QStringLiteral("sentinel"));
        QCOMPARE(session.connection->socket()->state(), RealtimeSocket::State::Open);
        if (expected == QLatin1String("result")) {
            QVERIFY(std::holds_alternative<LcmResponse>(session.collector.at(0)));
        } else if (expected == QLatin1String("service")) {
            QCOMPARE(session.collector.errorAt(0)->kind, RealtimeError::Kind::ServiceFailure);
            QCOMPARE(session.collector.errorAt(0)->reason, QStringLiteral("try later"));
        } else if (expected == QLatin1String("parse")) {
            QCOMPARE(session.collector.errorAt(0)->kind, RealtimeError::Kind::Parse);
        }
    }

    void socketLoss_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("closeCode"); // -1: no error expected; 0: a network error
        QTest::addColumn<QString>("offline");
        QTest::newRow("close 1000") << "close 1000" << -1 << "Offline/None";
        QTest::newRow("close 1001") << "close 1001" << 1001 << "Offline/Unreachable";
        QTest::newRow("close 4003") << "close 4003" << 4003 << "Offline/ServiceError";
        QTest::newRow("oversized message") << "oversized" << 1009 << "Offline/ServiceError";
        QTest::newRow("text frame not UTF-8") << "invalid utf-8" << 1007 << "Offline/ServiceError";
        QTest::newRow("peer vanished") << "vanish" << 0 << "Offline/Unreachable";
    }
    // A clean close waits for the next request; any other loss reconnects on its own, with
    // the token still held, and resends nothing by itself.
    void socketLoss()
    {
        QFETCH(QString, what);
        QFETCH(int, closeCode);
        QFETCH(QString, offline);
        RawServer server;
        RealtimeOptions options = retryingAfter(200ms);
        options.maxIncomingMessageBytes = 1024 * 1024;
        Session session(server.baseUrl(), options);
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(server.textFrames.size(), 1);
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::Open);

        if (what.startsWith(QLatin1String("close")))
            server.sendClose(quint16(what.section(' ', 1).toInt()));
        else if (what == QLatin1String("oversized"))
            server.sendText(QByteArray(2 * 1024 * 1024, 'a'));
        else if (what == QLatin1String("vanish"))
            server.vanish();
        else
            server.sendText(QByteArray("{\"a\":\"\xc3\x28\"}"));

        if (closeCode < 0) {
            QTRY_COMPARE(session.statuses.all(), QStringList({"Connecting", "Open", offline}));
            QCOMPARE(session.connection->socket()->state(), RealtimeSocket::State::Idle);
        } else {
            QTRY_COMPARE(session.statuses.all(),
                         QStringList({"Connecting", "Open", offline, "Open"}));
            QCOMPARE(session.collector.count(), 1);
            const auto error = session.collector.errorAt(0);
            QVERIFY(error);
            if (closeCode == 0) {
                QCOMPARE(error->kind, RealtimeError::Kind::Network);
            } else {
                QCOMPARE(error->kind, RealtimeError::Kind::ClosedAbnormally);
                QCOMPARE(error->closeCode, closeCode);
            }
        }
        // The next request goes on the new socket; the first was not sent again.
        QVERIFY(session.send(QStringLiteral("again")));
        QTRY_COMPARE(server.textFrames.size(), 2);
        QCOMPARE(promptOf(server.textFrames.last()), QStringLiteral("again"));
        QCOMPARE(server.upgradeTargets.size(), 2);
        QCOMPARE(server.tokenRequests.size(), 1);
        QCOMPARE(session.collector.count(), closeCode < 0 ? 0 : 1);
    }

    void abnormalCloseFromLocalServiceReconnectsWithTheSameToken()
    {
        ServiceOptions options;
        options.closeCode = 1001;
        auto service = startService(options);
        Session session(service->baseUrl(), retryingAfter(300ms));
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        QCOMPARE(session.collector.errorAt(0)->kind, RealtimeError::Kind::ClosedAbnormally);
        QCOMPARE(session.collector.errorAt(0)->closeCode, 1001);

        service->options().closeCode.reset();
        QTRY_COMPARE(service->socketsOpened(), 2);
        QVERIFY(session.send(QStringLiteral("y")));
        QTRY_COMPARE(session.collector.count(), 2);
        QVERIFY(std::holds_alternative<LcmResponse>(session.collector.at(1)));
        QCOMPARE(service->tokenRequests(), 1);
        QCOMPARE(service->socketsOpened(), 2);
    }

    void expiredTokenIsRequestedAgain()
    {
        auto service = startService();
        RealtimeOptions options;
        options.tokenLifetime = 300ms;
        Session session(service->baseUrl(), options);
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        QVERIFY(session.connection->socket()->holdsToken());
        // Dropping the token leaves the open socket alone.
        QTRY_VERIFY(!session.connection->socket()->holdsToken());
        QCOMPARE(session.connection->socket()->state(), RealtimeSocket::State::Open);
        QVERIFY(session.send(QStringLiteral("still open")));
        QTRY_COMPARE(session.collector.count(), 2);
        QCOMPARE(service->tokenRequests(), 1);

        session.connection->close();
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::Idle);
        QVERIFY(session.send(QStringLiteral("reopen")));
        QTRY_COMPARE(session.collector.count(), 3);
        QCOMPARE(service->tokenRequests(), 2);
        QCOMPARE(service->socketsOpened(), 2);
    }

    // Connections share a socket object while one of them lives; when the last goes, the
    // socket object closes and goes too, and a later connection starts afresh with its own
    // callbacks.
    void connectionsShareTheSocketWhileOneLives()
    {
        RawServer server;
        Collector first;
        Collector second;
        ServiceClient client(kKey, endpointsFor(server.baseUrl()));
        const QString key = uniqueKey();
        auto a = client.connect(kAppId, key, first.callback());
        auto b = client.connect(kAppId, key, second.callback());
        QCOMPARE(a->socket(), b->socket());
        QVERIFY(!b->send(1, input(QStringLiteral("via b"))));
        QTRY_COMPARE(server.textFrames.size(), 1);
        server.sendText(imagesFrame());
        QTRY_COMPARE(first.count(), 1);
        QCOMPARE(second.count(), 0); // the results go to the first callback only

        auto other = client.connect(kAppId, uniqueKey(), second.callback());
        QVERIFY(other->socket() != a->socket());

        a.reset();
        QVERIFY(!b->send(2, input(QStringLiteral("a gone, b still here"))));
        QTRY_COMPARE(server.textFrames.size(), 2);
        QCOMPARE(server.upgradeTargets.size(), 1);
        b.reset();
        QTRY_COMPARE(server.webSockets.first()->state(), QAbstractSocket::UnconnectedState);

        Collector third;
        auto c = client.connect(kAppId, key, third.callback());
        QVERIFY(!c->send(1, input(QStringLiteral("afresh"))));
        QTRY_COMPARE(server.textFrames.size(), 3);
        QCOMPARE(server.upgradeTargets.size(), 2);
        server.sendText(imagesFrame());
        QTRY_COMPARE(third.count(), 1);
        QCOMPARE(first.count(), 1);
        c->close();
    }

    void refusedUpgrade_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("offline");
        QTest::newRow("401") << 401 << "Offline/KeyRefused";
        QTest::newRow("403") << 403 << "Offline/KeyRefused";
        QTest::newRow("503") << 503 << "Offline/ServiceError";
    }
    // A refused upgrade drops the token it used: every later attempt asks for a fresh one.
    // The request waits in the socket object and goes out once a socket opens.
    void refusedUpgrade()
    {
        QFETCH(int, status);
        QFETCH(QString, offline);
        RawServer server;
        server.upgradeStatus = status;
        Session session(server.baseUrl(), retryingAfter(200ms));
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        QVERIFY(!session.connection->socket()->holdsToken());
        const auto error = session.collector.errorAt(0);
        QVERIFY(error);
        QVERIFY(error->description().contains(QString::number(status)));
        QVERIFY(!error->description().contains(QStringLiteral("raw-token")));
        QTRY_COMPARE(server.upgradeTargets.size(), 2); // the retry
        QCOMPARE(session.collector.count(), 1);        // reported once
        QCOMPARE(session.statuses.all(), QStringList({"Connecting", offline}));

        server.upgradeStatus = 101;
        QTRY_COMPARE(server.textFrames.size(), 1);
        QCOMPARE(promptOf(server.textFrames.first()), QStringLiteral("x"));
        QCOMPARE(server.tokenRequests.size(), server.upgradeTargets.size());
        QCOMPARE(session.statuses.all(), QStringList({"Connecting", offline, "Open"}));
        QTRY_COMPARE(session.handOvers.all().size(), 1);
        QCOMPARE(session.handOvers.all().first().first, quint64(1));
    }

    void resultsFromLocalService_data()
    {
        QTest::addColumn<bool>("msgpack");
        QTest::addColumn<bool>("messageFrames");
        QTest::newRow("JSON") << false << false;
        QTest::newRow("MessagePack") << true << false;
        QTest::newRow("with x-fal-message frames") << false << true;
    }
    void resultsFromLocalService()
    {
        QFETCH(bool, msgpack);
        QFETCH(bool, messageFrames);
        ServiceOptions options;
        options.answerFormat =
            msgpack ? ServiceOptions::Format::MessagePack : ServiceOptions::Format::Json;
        options.sendMessageFrames = messageFrames;
        auto service = startService(options);
        Session session(service->baseUrl());
        for (int i = 0; i < 3; ++i) {
            QVERIFY(session.send(QString::number(i)));
            QTRY_COMPARE(session.collector.count(), i + 1);
            const auto outcome = session.collector.at(i);
            QVERIFY(std::holds_alternative<LcmResponse>(outcome));
            const auto &images = std::get<LcmResponse>(outcome).images;
            QCOMPARE(int(images.size()), 1);
            QVERIFY(images[0].url.startsWith(QLatin1String("data:image/jpeg;base64,")));
        }
        QCOMPARE(service->tokenRequests(), 1);
        QCOMPARE(service->socketsOpened(), 1);
    }

    void serviceErrorFrameFromLocalService()
    {
        ServiceOptions options;
        options.errorFrame =
            std::make_pair(QStringLiteral("overloaded"), QStringLiteral("too busy"));
        auto service = startService(options);
        Session session(service->baseUrl());
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        const auto error = session.collector.errorAt(0);
        QVERIFY(error);
        QCOMPARE(error->kind, RealtimeError::Kind::ServiceFailure);
        QCOMPARE(error->type, QStringLiteral("overloaded"));
        QCOMPARE(error->reason, QStringLiteral("too busy"));
    }

    void wrongKeyIsRejectedByLocalService()
    {
        auto service = startService();
        Session session(service->baseUrl(), {}, QStringLiteral("wrong-key"));
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        const auto error = session.collector.errorAt(0);
        QCOMPARE(error->kind, RealtimeError::Kind::TokenRequestFailed);
        QCOMPARE(error->status, 401);
        QVERIFY(!error->description().contains(QStringLiteral("wrong-key")));
    }

    void statusTransitions_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("normal start") << "start" << QStringList{"Connecting", "Open"};
        QTest::newRow("service down at first send")
            << "down" << QStringList{"Connecting", "Offline/Unreachable", "Open"};
        QTest::newRow("service killed and restarted")
            << "restart" << QStringList{"Connecting", "Open", "Offline/Unreachable", "Open"};
    }
    // The connection comes back by itself once the service is up; a request that waited for
    // it goes out, and retries print nothing: one error for the whole outage.
    void statusTransitions()
    {
        QFETCH(QString, scenario);
        QFETCH(QStringList, expected);
        auto service = startService();
        ServiceOptions sameAddress;
        sameAddress.port = service->port();
        const QString base = service->baseUrl();
        if (scenario == QLatin1String("down"))
            service.reset();
        Session session(base, retryingAfter(100ms));
        QVERIFY(session.send(QStringLiteral("latest")));
        int errors = 0;
        if (scenario == QLatin1String("down")) {
            QTRY_COMPARE(session.statuses.all().size(), 2);
            QTRY_COMPARE(session.connection->socket()->state(),
                         RealtimeSocket::State::WaitingToRetry);
            service = startService(sameAddress);
            errors = 1;
            QTRY_COMPARE(service->receivedFrames().size(), 1);
            QCOMPARE(promptOf(service->receivedFrames().first()), QStringLiteral("latest"));
        } else {
            QTRY_COMPARE(session.collector.count(), 1);
            if (scenario == QLatin1String("restart")) {
                service.reset();
                QTRY_COMPARE(session.statuses.all().size(), 3);
                service = startService(sameAddress);
                errors = 1;
            }
        }
        QTRY_COMPARE(session.statuses.all(), expected);
        QTRY_COMPARE(session.collector.count(), errors + 1); // "latest" answered
        const int before = session.collector.count();
        QVERIFY(session.send(QStringLiteral("after")));
        QTRY_COMPARE(session.collector.count(), before + 1);
        QVERIFY(std::holds_alternative<LcmResponse>(session.collector.at(before)));
        QCOMPARE(promptOf(service->receivedFrames().last()), QStringLiteral("after"));
        int reported = 0;
        for (int i = 0; i < session.collector.count(); ++i)
            reported += session.collector.errorAt(i) ? 1 : 0;
        QCOMPARE(reported, errors);
    }

    // A restarted service knows none of the old tokens: the refusal of the held one is
    // followed at once by a token request (no backoff wait: the next retry is a minute away).
    void tokenRefusedAfterRestartIsRenewedAtOnce()
    {
        auto service = startService();
        ServiceOptions sameAddress;
        sameAddress.port = service->port();
        Session session(service->baseUrl(), retryingAfter(60s));
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(session.collector.count(), 1);
        QVERIFY(session.connection->socket()->holdsToken());

        service.reset();
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::WaitingToRetry);
        service = startService(sameAddress);
        session.connection->retryNow();
        QTRY_COMPARE(session.connection->socket()->state(), RealtimeSocket::State::Open);
        QCOMPARE(service->tokenRequests(), 1);
        QCOMPARE(session.statuses.all(),
                 QStringList({"Connecting", "Open", "Offline/Unreachable", "Connecting", "Open"}));
        QVERIFY(session.send(QStringLiteral("after")));
        QTRY_COMPARE(service->receivedFrames().size(), 1);
        QCOMPARE(promptOf(service->receivedFrames().first()), QStringLiteral("after"));
    }

    void retryNowBeforeAnyRequestDoesNothing()
    {
        RawServer server;
        Session session(server.baseUrl());
        session.connection->retryNow();
        QVERIFY(session.send(QStringLiteral("x")));
        QTRY_COMPARE(server.textFrames.size(), 1);
        // Everything the retry could have started would have come before this request's.
        QCOMPARE(server.tokenRequests.size(), 1);
        QCOMPARE(server.upgradeTargets.size(), 1);
        QCOMPARE(session.statuses.all(), QStringList({"Connecting", "Open"}));
    }
};

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"

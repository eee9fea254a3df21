#include "fakeclock.h"
#include "localservice.h"
#include "rawserver.h"
#include "realtime.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

#include <mutex>

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

const QString kAppId = QStringLiteral("110602490-lcm");
const QString kKey = QStringLiteral("test-key-3f9a");

// Outcomes arrive on the realtime thread; the test reads them on its own.
struct Collector
{
    std::mutex mutex;
    std::vector<Outcome<LcmResponse>> outcomes;

    ServiceClient::ResultCallback callback()
    {
        return [this](Outcome<LcmResponse> outcome) {
            std::lock_guard lock(mutex);
            outcomes.push_back(std::move(outcome));
        };
    }
    int count()
    {
        std::lock_guard lock(mutex);
        return int(outcomes.size());
    }
    Outcome<LcmResponse> at(int i)
    {
        std::lock_guard lock(mutex);
        return outcomes.at(std::size_t(i));
    }
    std::optional<RealtimeError> errorAt(int i)
    {
        const auto outcome = at(i);
        if (const auto *error = std::get_if<RealtimeError>(&outcome))
            return *error;
        return std::nullopt;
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

// One connection on a pool key of its own, with its own clock and outcomes. Not movable:
// the result callback points at the collector.
struct Session
{
    Collector collector;
    FakeClock clock;
    std::shared_ptr<TypedConnection> connection;

    explicit Session(const QString &base, RealtimeOptions options = {}, const QString &key = kKey)
    {
        options.clock = clock.clock();
        const ServiceClient client(key, endpointsFor(base), options);
        connection = client.connect(kAppId, uniqueKey(), 128ms, collector.callback());
    }
};

} // namespace

class TestRealtime : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> startService(ServiceOptions options = {})
    {
        options.key = kKey;
        auto service = std::make_unique<LocalService>(options);
        if (!service->listen())
            qFatal("%s", qPrintable(service->errorString()));
        return service;
    }
    // Opens the pooled socket through a first connection and waits for its answer, so a
    // second connection on the same key sends straight over an open socket.
    bool warmUp(LocalService &service, const QString &key, Collector &collector, FakeClock &clock)
    {
        ServiceClient client(kKey, endpointsFor(service.baseUrl()), {clock.clock()});
        auto first = client.connect(kAppId, key, 128ms, collector.callback());
        clock.advance(1000);
        if (first->send(input(QStringLiteral("warm-up"))))
            return false;
        return QTest::qWaitFor([&] { return collector.count() == 1; }, 5000);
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
        QCOMPARE(RealtimeSocket::allowedApplication(applicationId), allowed);
    }

    void firstSendRequestsTokenThenOpensSocket()
    {
        RawServer server;
        Session session(server.baseUrl());
        auto &[collector, clock, connection] = session;
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
        QTest::qWait(50);
        QVERIFY(server.tokenRequests.isEmpty()); // connecting opens nothing

        clock.advance(200);
        const LcmInput request = input(QStringLiteral("Moon on a sea"));
        QVERIFY(!connection->send(request));
        QTRY_COMPARE(server.textFrames.size(), 1);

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
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Open);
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
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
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
        const int failed = int(RealtimeError::Kind::TokenRequestFailed);
        QTest::newRow("401 with detail")
            << 401 << QByteArray(R"({"detail":"No user found for Key ID and Secret"})") << failed
            << "No user found for Key ID and Secret";
        QTest::newRow("401 not JSON")
            << 401 << QByteArray("<html>nope</html>") << failed << "unauthorized";
        QTest::newRow("detail not a string")
            << 403 << QByteArray(R"({"detail":[1]})") << failed << "forbidden";
        QTest::newRow("JSON string body")
            << 500 << QByteArray("\"overloaded\"") << failed << "overloaded";
        QTest::newRow("429 empty body") << 429 << QByteArray() << failed << "too many requests";
        QTest::newRow("200 not UTF-8")
            << 200 << QByteArray("\"\xff\xfe\"") << int(RealtimeError::Kind::Unauthorized) << "";
    }
    void tokenFailure()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(QString, message);
        RawServer server;
        server.tokenStatus = status;
        server.tokenBody = body;
        Session session(server.baseUrl());
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("first"))));
        QTRY_COMPARE(collector.count(), 1);
        const auto error = collector.errorAt(0);
        QVERIFY(error);
        QCOMPARE(int(error->kind), kind);
        if (error->kind == RealtimeError::Kind::TokenRequestFailed) {
            QCOMPARE(error->status, status);
            QCOMPARE(error->message, message);
        }
        QVERIFY(!error->description().contains(kKey));
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
        QVERIFY(server.upgradeTargets.isEmpty());

        // The pending frame waits; the next send asks again and, with a token, both the
        // latest frame goes out.
        server.tokenStatus = 201;
        server.tokenBody = "\"second-try\"";
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("second"))));
        QTRY_COMPARE(server.textFrames.size(), 1);
        QCOMPARE(server.tokenRequests.size(), 2);
        QCOMPARE(promptOf(server.textFrames.first()), QStringLiteral("second"));
    }

    void transportFailureOfTokenRequest()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close(); // nothing listens there now
        Session session(base);
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        QCOMPARE(collector.errorAt(0)->kind, RealtimeError::Kind::Network);
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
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
        FakeClock clock;
        ServiceEndpoints endpoints = endpointsFor(server.baseUrl());
        if (!restBase.isEmpty())
            endpoints.restBase = QUrl(restBase);
        if (!realtimeBase.isEmpty())
            endpoints.realtimeBase = QUrl(realtimeBase);
        ServiceClient client(kKey, endpoints, {clock.clock()});
        auto connection = client.connect(kAppId, uniqueKey(), 128ms, collector.callback());
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        QCOMPARE(collector.errorAt(0)->kind, RealtimeError::Kind::Configuration);
        QVERIFY(server.upgradeTargets.isEmpty());
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
    }

    void throttle_data()
    {
        QTest::addColumn<QList<int>>("sendAtMs"); // after connect
        QTest::addColumn<QStringList>("sent");    // prompts that reach the server
        QTest::newRow("100 ms after connect") << QList<int>{100} << QStringList{};
        QTest::newRow("128 ms after connect") << QList<int>{128} << QStringList{};
        QTest::newRow("129 ms after connect") << QList<int>{129} << QStringList{"0"};
        QTest::newRow("five sends 20 ms apart")
            << QList<int>{300, 320, 340, 360, 380} << QStringList{"0"};
        QTest::newRow("sends 200 ms apart")
            << QList<int>{200, 400, 600} << QStringList{"0", "1", "2"};
        QTest::newRow("two 50 ms apart after a pause")
            << QList<int>{1000, 1050, 1300} << QStringList{"0", "2"};
    }
    void throttle()
    {
        QFETCH(QList<int>, sendAtMs);
        QFETCH(QStringList, sent);
        auto service = startService();
        Collector warm;
        FakeClock clock;
        const QString key = uniqueKey();
        QVERIFY(warmUp(*service, key, warm, clock));
        const int before = service->receivedFrames().size();

        Collector collector;
        ServiceClient client(kKey, endpointsFor(service->baseUrl()), {clock.clock()});
        const qint64 connectedAt = *clock.offsetMs;
        auto connection = client.connect(kAppId, key, 128ms, collector.callback());
        for (int i = 0; i < sendAtMs.size(); ++i) {
            clock.set(connectedAt + sendAtMs[i]);
            QVERIFY(!connection->send(input(QString::number(i))));
        }
        // Nothing trails: wait long enough for a late send to have shown up.
        QTRY_COMPARE(service->receivedFrames().size() - before, int(sent.size()));
        QTest::qWait(200);
        QStringList got;
        for (const QByteArray &frame : service->receivedFrames().mid(before))
            got.append(promptOf(frame));
        QCOMPARE(got, sent);
    }

    void sendsDuringTokenRequestReplacePendingFrame()
    {
        RawServer server;
        server.holdTokenAnswer = true;
        Session session(server.baseUrl());
        auto &[collector, clock, connection] = session;
        for (const char *prompt : {"a", "b", "c"}) {
            clock.advance(200);
            QVERIFY(!connection->send(input(QString::fromLatin1(prompt))));
        }
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::FetchingToken);
        QTest::qWait(100);
        QCOMPARE(server.tokenRequests.size(), 1); // one request at a time
        server.releaseToken();
        QTRY_COMPARE(server.textFrames.size(), 1);
        QTest::qWait(100);
        QCOMPARE(server.textFrames.size(), 1);
        QCOMPARE(promptOf(server.textFrames.first()), QStringLiteral("c"));
    }

    void classification_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>(
            "expected"); // "result N", "service T/R", "ignored", "decode", "parse"

        QTest::newRow("result") << false << imagesFrame() << "result 1";
        QTest::newRow("result, extra members ignored")
            << false
            << QByteArray(R"({"images":[{"url":"u","width":1,"height":2,"nsfw":false}],"seed":7})")
            << "result 1";
        QTest::newRow("empty images") << false << QByteArray(R"({"images":[]})") << "result 0";
        QTest::newRow("status other text is a result")
            << false << QByteArray(R"({"status":"ok","images":[]})") << "result 0";
        QTest::newRow("service error")
            << false
            << QByteArray(R"({"type":"x-fal-error","error":"overloaded","reason":"try later"})")
            << "service overloaded/try later";
        QTest::newRow("service error without reason")
            << false << QByteArray(R"({"type":"x-fal-error","error":"overloaded"})") << "ignored";
        QTest::newRow("service error with non-text reason")
            << false << QByteArray(R"({"type":"x-fal-error","error":"e","reason":1})") << "ignored";
        QTest::newRow("message") << false << QByteArray(R"({"type":"x-fal-message","images":[]})")
                                 << "ignored";
        QTest::newRow("status error") << false << QByteArray(R"({"status":"error"})") << "ignored";
        QTest::newRow("type case differs is a result")
            << false << QByteArray(R"({"type":"X-FAL-MESSAGE"})") << "decode";
        QTest::newRow("height missing")
            << false << QByteArray(R"({"images":[{"url":"u","width":1}]})") << "decode";
        QTest::newRow("width a string")
            << false << QByteArray(R"({"images":[{"url":"u","width":"1","height":2}]})")
            << "decode";
        QTest::newRow("width a float")
            << false << QByteArray(R"({"images":[{"url":"u","width":1.5,"height":2}]})")
            << "decode";
        QTest::newRow("images not an array") << false << QByteArray(R"({"images":{}})") << "decode";
        QTest::newRow("array") << false << QByteArray("[1,2]") << "decode";
        QTest::newRow("string") << false << QByteArray("\"x\"") << "decode";
        QTest::newRow("number") << false << QByteArray("42") << "decode";
        QTest::newRow("not JSON") << false << QByteArray("{oops") << "parse";
        QTest::newRow("MessagePack result")
            << true
            << toMsgpack(json{
                   {"images", json::array({{{"url", "u"}, {"width", 300}, {"height", 70000}}})}})
            << "result 1";
        QTest::newRow("MessagePack service error")
            << true << toMsgpack(json{{"type", "x-fal-error"}, {"error", "e"}, {"reason", "r"}})
            << "service e/r";
        QTest::newRow("MessagePack truncated")
            << true << toMsgpack(json{{"images", json::array()}}).chopped(2) << "parse";
        QTest::newRow("MessagePack array claiming 4 billion elements")
            << true << QByteArray("\xdd\xff\xff\xff\xff", 5) << "parse";
        QTest::newRow("MessagePack string claiming 4 GiB")
            << true << QByteArray("\x81\xdb\xff\xff\xff\xff", 6) << "parse";
        QTest::newRow("MessagePack nested 100000 deep")
            << true << QByteArray(100000, '\x91') + QByteArray(1, '\x01') << "parse";
        QTest::newRow("JSON nested 100000 deep")
            << false << QByteArray(100000, '[') + QByteArray(100000, ']') << "parse";
    }
    void classification()
    {
        QFETCH(bool, binary);
        QFETCH(QByteArray, frame);
        QFETCH(QString, expected);
        RawServer server;
        Session session(server.baseUrl());
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Open);

        if (binary)
            server.sendBinary(frame);
        else
            server.sendText(frame);
        // A sentinel result right after: whatever the frame did, the socket stays usable.
        server.sendText(imagesFrame("sentinel"));

        const int wanted = expected == QLatin1String("ignored") ? 1 : 2;
        QTRY_COMPARE(collector.count(), wanted);
        QTest::qWait(50);
        QCOMPARE(collector.count(), wanted);
        const auto last = collector.at(wanted - 1);
        QVERIFY(std::holds_alternative<LcmResponse>(last));
        QCOMPARE(std::get<LcmResponse>(last).images.at(0).url, QStringLiteral("sentinel"));
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Open);
        if (wanted == 1)
            return;

        const auto first = collector.at(0);
        if (expected.startsWith(QLatin1String("result"))) {
            QVERIFY(std::holds_alternative<LcmResponse>(first));
            QCOMPARE(int(std::get<LcmResponse>(first).images.size()),
                     expected.section(' ', 1).toInt());
            if (binary) {
                const LcmImage &image = std::get<LcmResponse>(first).images.at(0);
                QCOMPARE(image.url, QStringLiteral("u"));
                QCOMPARE(image.width, 300);
                QCOMPARE(image.height, 70000);
            }
            return;
        }
        const auto error = collector.errorAt(0);
        QVERIFY(error);
        if (expected.startsWith(QLatin1String("service"))) {
            QCOMPARE(error->kind, RealtimeError::Kind::ServiceFailure);
            const QString pair = expected.section(' ', 1);
            QCOMPARE(error->type, pair.section('/', 0, 0));
            QCOMPARE(error->reason, pair.section('/', 1));
        } else if (expected == QLatin1String("decode")) {
            QCOMPARE(error->kind, RealtimeError::Kind::Decode);
        } else {
            QCOMPARE(error->kind, RealtimeError::Kind::Parse);
        }
        QVERIFY(!error->description().contains('\n'));
    }

    void socketLoss_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("closeCode"); // 0: no error expected
        QTest::newRow("close 1000") << "close 1000" << 0;
        QTest::newRow("close 1001") << "close 1001" << 1001;
        QTest::newRow("close 4003") << "close 4003" << 4003;
        QTest::newRow("oversized message") << "oversized" << 1009;
        QTest::newRow("text frame not UTF-8") << "invalid utf-8" << 1007;
    }
    void socketLoss()
    {
        QFETCH(QString, what);
        QFETCH(int, closeCode);
        RawServer server;
        RealtimeOptions options;
        options.maxIncomingMessageBytes = 1024 * 1024;
        Session session(server.baseUrl(), options);
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Open);

        if (what.startsWith(QLatin1String("close")))
            server.sendClose(quint16(what.section(' ', 1).toInt()));
        else if (what == QLatin1String("oversized"))
            server.sendText(QByteArray(2 * 1024 * 1024, 'a'));
        else
            server.sendText(QByteArray("{\"a\":\"\xc3\x28\"}"));

        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
        QTest::qWait(100);
        if (closeCode == 0) {
            QCOMPARE(collector.count(), 0);
        } else {
            QCOMPARE(collector.count(), 1);
            const auto error = collector.errorAt(0);
            QVERIFY(error);
            QCOMPARE(error->kind, RealtimeError::Kind::ClosedAbnormally);
            QCOMPARE(error->closeCode, closeCode);
        }

        // The next send opens a new socket with the token still held.
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("again"))));
        QTRY_COMPARE(server.upgradeTargets.size(), 2);
        QCOMPARE(server.tokenRequests.size(), 1);
        QTRY_COMPARE(promptOf(server.textFrames.last()), QStringLiteral("again"));
    }

    void closeThenReopenWithoutNewToken()
    {
        ServiceOptions options;
        options.closeCode = 1001;
        auto service = startService(options);
        Session session(service->baseUrl());
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        QCOMPARE(collector.errorAt(0)->kind, RealtimeError::Kind::ClosedAbnormally);
        QCOMPARE(collector.errorAt(0)->closeCode, 1001);
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);

        service->options().closeCode.reset();
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("y"))));
        QTRY_COMPARE(collector.count(), 2);
        QVERIFY(std::holds_alternative<LcmResponse>(collector.at(1)));
        QCOMPARE(service->tokenRequests(), 1);
        QCOMPARE(service->socketsOpened(), 2);
    }

    void expiredTokenIsRequestedAgain()
    {
        auto service = startService();
        RealtimeOptions options;
        options.tokenLifetime = 300ms;
        Session session(service->baseUrl(), options);
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        QVERIFY(connection->socket()->holdsToken());
        // Dropping the token leaves the open socket alone.
        QTRY_VERIFY(!connection->socket()->holdsToken());
        QCOMPARE(connection->socket()->state(), RealtimeSocket::State::Open);
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("still open"))));
        QTRY_COMPARE(collector.count(), 2);
        QCOMPARE(service->tokenRequests(), 1);

        connection->close();
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("reopen"))));
        QTRY_COMPARE(collector.count(), 3);
        QCOMPARE(service->tokenRequests(), 2);
        QCOMPARE(service->socketsOpened(), 2);
    }

    void secondConnectSharesSocketAndFirstCallback()
    {
        auto service = startService();
        Collector first;
        Collector second;
        FakeClock clock;
        ServiceClient client(kKey, endpointsFor(service->baseUrl()), {clock.clock()});
        const QString key = uniqueKey();
        auto a = client.connect(kAppId, key, 128ms, first.callback());
        auto b = client.connect(kAppId, key, 128ms, second.callback());
        QCOMPARE(a->socket(), b->socket());
        clock.advance(200);
        QVERIFY(!b->send(input(QStringLiteral("via b"))));
        QTRY_COMPARE(first.count(), 1);
        QTest::qWait(50);
        QCOMPARE(second.count(), 0);

        auto other = client.connect(kAppId, uniqueKey(), 128ms, second.callback());
        QVERIFY(other->socket() != a->socket());
    }

    void refusedUpgradeLeavesSocketIdle()
    {
        RawServer server;
        server.upgradeStatus = 403;
        Session session(server.baseUrl());
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        QTRY_COMPARE(connection->socket()->state(), RealtimeSocket::State::Idle);
        QTest::qWait(200);
        QCOMPARE(collector.count(), 1); // reported once
        const auto error = collector.errorAt(0);
        QVERIFY(error);
        QVERIFY(!error->description().contains(QStringLiteral("raw-token")));

        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("y"))));
        QTRY_COMPARE(server.upgradeTargets.size(), 2);
        QTRY_COMPARE(collector.count(), 2);
        QCOMPARE(server.tokenRequests.size(), 1);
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
        auto &[collector, clock, connection] = session;
        for (int i = 0; i < 3; ++i) {
            clock.advance(200);
            QVERIFY(!connection->send(input(QString::number(i))));
            QTRY_COMPARE(collector.count(), i + 1);
            const auto outcome = collector.at(i);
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
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        const auto error = collector.errorAt(0);
        QVERIFY(error);
        QCOMPARE(error->kind, RealtimeError::Kind::ServiceFailure);
        QCOMPARE(error->type, QStringLiteral("overloaded"));
        QCOMPARE(error->reason, QStringLiteral("too busy"));
    }

    void wrongKeyIsRejectedByLocalService()
    {
        auto service = startService();
        Session session(service->baseUrl(), {}, QStringLiteral("wrong-key"));
        auto &[collector, clock, connection] = session;
        clock.advance(200);
        QVERIFY(!connection->send(input(QStringLiteral("x"))));
        QTRY_COMPARE(collector.count(), 1);
        const auto error = collector.errorAt(0);
        QCOMPARE(error->kind, RealtimeError::Kind::TokenRequestFailed);
        QCOMPARE(error->status, 401);
        QVERIFY(!error->description().contains(QStringLiteral("wrong-key")));
    }
};

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"

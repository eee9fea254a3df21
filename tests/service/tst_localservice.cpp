#include "localservice.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

struct HttpAnswer
{
    int status = 0;
    QByteArray body;
};

HttpAnswer post(const QUrl &url, const QByteArray &body,
                const QList<std::pair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = network.post(request, body);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll()};
    delete reply;
    return answer;
}

QByteArray get(const QUrl &url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(url));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    finished.wait(5000);
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

QString sketchUrl()
{
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int i = 4; i < 28; ++i)
        image.setPixel(i, 16, qRgb(0, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 100);
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64());
}

// A progressive JPEG whose first scan codes the DC of every block and whose other scans are
// empty: each still costs the decoder a pass over every block (about 0.5 ms at 2048²).
QByteArray scanBomb(int side, int scans)
{
    const auto be16 = [](QByteArray &out, int v) {
        out.append(char(v >> 8)).append(char(v & 0xff));
    };
    QByteArray jpeg("\xFF\xD8", 2);
    jpeg += QByteArray("\xFF\xDB\x00\x43\x00", 5) + QByteArray(64, '\x01');
    jpeg += QByteArray("\xFF\xC2\x00\x0B\x08", 5);
    be16(jpeg, side);
    be16(jpeg, side);
    jpeg += QByteArray("\x01\x01\x11\x00", 4);
    for (const char table : {'\x00', '\x10'}) { // DC and AC: one 1-bit code, symbol 0
        jpeg += QByteArray("\xFF\xC4\x00\x14", 4);
        jpeg += table;
        jpeg += '\x01';
        jpeg += QByteArray(16, '\0');
    }
    jpeg += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    jpeg += QByteArray((side / 8) * (side / 8) / 8 + 1, '\0');
    for (int i = 0; i < scans; ++i)
        jpeg += QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x01\x3F\x00", 10);
    jpeg += QByteArray("\xFF\xD9", 2);
    return jpeg;
}

QByteArray frameWithSketch(const QByteArray &jpeg)
{
    return QByteArray::fromStdString(json{
        {"prompt", "Moon on a sea"},
        {"image_url", "data:image/jpeg;base64," + jpeg.toBase64().toStdString()},
        {"seed", 6252023},
        {"strength", 0.73}}.dump());
}

QByteArray request(const QString &prompt = QStringLiteral("Moon on a sea"))
{
    return QByteArray::fromStdString(json{
        {"prompt", prompt.toStdString()},
        {"image_url", sketchUrl().toStdString()},
        {"seed", 6252023},
        {"sync_mode", true},
        {"strength", 0.73}}.dump());
}

// A client socket with everything it receives.
struct Client
{
    QWebSocket socket;
    QStringList texts;
    QList<QByteArray> binaries;

    bool open(const QString &wsBase, const QString &token)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &text) { texts.append(text); });
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived,
                         [this](const QByteArray &bytes) { binaries.append(bytes); });
        QUrl url(wsBase + QStringLiteral("/ws"));
        url.setQuery(QStringLiteral("fal_jwt_token=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(token)));
        socket.open(url);
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy failed(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        // Either outcome is read below; a time-out leaves both counts at zero.
        (void)QTest::qWaitFor([&] { return connected.count() > 0 || failed.count() > 0; }, 5000);
        if (failed.count() > 0)
            socket.abort();
        return connected.count() > 0;
    }
};

} // namespace

class TestLocalService : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalService> m_service;

    QString ws() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_service->port()); }
    QUrl url(const QString &path) const { return QUrl(m_service->baseUrl() + path); }

private slots:
    void init()
    {
        m_service = std::make_unique<LocalService>(ServiceOptions{});
        QVERIFY2(m_service->listen(), qPrintable(m_service->errorString()));
    }
    void cleanup() { m_service.reset(); }

    void tokenRequest_data()
    {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        const QByteArray good = R"({"allowed_apps":["lcm"],"token_expiration":300})";
        QTest::newRow("valid") << QByteArray("Key local-dev-key") << good << 201;
        QTest::newRow("wrong key") << QByteArray("Key nope") << good << 401;
        QTest::newRow("missing key") << QByteArray() << good << 401;
        QTest::newRow("bearer instead of Key") << QByteArray("Bearer local-dev-key") << good << 401;
        QTest::newRow("body not JSON") << QByteArray("Key local-dev-key") << QByteArray("{") << 422;
        QTest::newRow("no allowed apps")
            << QByteArray("Key local-dev-key") << QByteArray(R"({"token_expiration":300})") << 422;
        QTest::newRow("expiration not an integer")
            << QByteArray("Key local-dev-key")
            << QByteArray(R"({"allowed_apps":["lcm"],"token_expiration":"300"})") << 422;
    }
    void tokenRequest()
    {
        QFETCH(QByteArray, authorization);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QList<std::pair<QByteArray, QByteArray>> headers;
        if (!authorization.isEmpty())
            headers.append({"authorization", authorization});
        const HttpAnswer answer = post(url(QStringLiteral("/tokens/")), body, headers);
        QCOMPARE(answer.status, status);
        const json parsed = json::parse(answer.body.toStdString());
        if (status == 201) {
            QVERIFY(parsed.is_string());
            QVERIFY(parsed.get<std::string>().size() >= 16);
        } else {
            QVERIFY(parsed.at("detail").is_string());
        }
    }

    void configuredTokenFailure()
    {
        m_service->options().tokenFailureStatus = 429;
        m_service->options().tokenFailureBody = "slow down";
        const HttpAnswer answer =
            post(url(QStringLiteral("/tokens/")), "{}", {{"authorization", "Key local-dev-key"}});
        QCOMPARE(answer.status, 429);
        QCOMPARE(answer.body, QByteArray("slow down"));
    }

    void socketRefusal_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("valid token") << "valid" << true;
        QTest::newRow("missing token") << "missing" << false;
        QTest::newRow("unknown token") << "unknown" << false;
        QTest::newRow("expired token") << "expired" << false;
        QTest::newRow("token for another app") << "other app" << false;
    }
    void socketRefusal()
    {
        QFETCH(QString, which);
        QFETCH(bool, accepted);
        QString token;
        if (which == QLatin1String("valid"))
            token = m_service->issueToken(QStringLiteral("lcm"), 60s);
        else if (which == QLatin1String("unknown"))
            token = QStringLiteral("made-up");
        else if (which == QLatin1String("expired"))
            token = m_service->issueToken(QStringLiteral("lcm"), -1s);
        else if (which == QLatin1String("other app"))
            token = m_service->issueToken(QStringLiteral("fast-sdxl"), 60s);

        Client client;
        if (which == QLatin1String("missing")) {
            client.socket.open(QUrl(ws() + QStringLiteral("/ws")));
            QSignalSpy failed(&client.socket,
                              QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
            QVERIFY(failed.wait(5000));
            return;
        }
        QCOMPARE(client.open(ws(), token), accepted);
        QCOMPARE(m_service->socketsOpened(), accepted ? 1 : 0);
    }

    void answersRequests_data()
    {
        QTest::addColumn<bool>("msgpack");
        QTest::addColumn<bool>("http");
        QTest::newRow("inline JSON") << false << false;
        QTest::newRow("inline MessagePack") << true << false;
        QTest::newRow("served over http") << false << true;
    }
    void answersRequests()
    {
        QFETCH(bool, msgpack);
        QFETCH(bool, http);
        m_service->options().answerFormat =
            msgpack ? ServiceOptions::Format::MessagePack : ServiceOptions::Format::Json;
        m_service->options().imageMode =
            http ? ServiceOptions::ImageMode::Http : ServiceOptions::ImageMode::Inline;
        Client client;
        QVERIFY(client.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        client.socket.sendTextMessage(QString::fromUtf8(request()));
        QTRY_COMPARE(client.texts.size() + client.binaries.size(), 1);

        json result;
        if (msgpack) {
            const QByteArray bytes = client.binaries.first();
            result = json::from_msgpack(bytes.begin(), bytes.end());
        } else {
            result = json::parse(client.texts.first().toStdString());
        }
        const json image = result.at("images").at(0);
        QCOMPARE(image.at("width").get<int>(), 32);
        QCOMPARE(image.at("height").get<int>(), 32);
        const QString pictureUrl = QString::fromStdString(image.at("url").get<std::string>());
        QByteArray jpeg;
        if (http) {
            QVERIFY(pictureUrl.startsWith(m_service->baseUrl() + QStringLiteral("/images/")));
            jpeg = get(QUrl(pictureUrl));
        } else {
            QVERIFY(pictureUrl.startsWith(QLatin1String("data:image/jpeg;base64,")));
            jpeg = QByteArray::fromBase64(pictureUrl.mid(23).toLatin1());
        }
        const QImage picture = QImage::fromData(jpeg, "JPG");
        QCOMPARE(picture.size(), QSize(32, 32));
    }

    void refusesInvalidRequests_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("not JSON") << QByteArray("{nope");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("prompt missing")
            << QByteArray(R"({"image_url":"data:image/jpeg;base64,AA==","strength":0.5})");
        QTest::newRow("image_url not a data URL")
            << QByteArray("{\"prompt\":\"x\",\"image_url\":\"file:\x2f\x2f\x2f"
                          "etc/passwd\",\"strength\":0.5}");
        QTest::newRow("strength out of range") << QByteArray(
            R"({"prompt":"x","image_url":"data:image/jpeg;base64,AA==","strength":2})");
        QTest::newRow("image not decodable") << QByteArray(
            R"({"prompt":"x","image_url":"data:image/jpeg;base64,AAAA","strength":0.5})");
        // Only JPEG and PNG are decoded, whatever the URL claims: an SVG with text would abort
        // this process (no GUI application for its fonts), one with an image would read a file.
        const auto sketchFrame = [](const char *mediaType, const QByteArray &bytes) {
            return QByteArray::fromStdString(
                json{{"prompt", "x"},
                     {"image_url", std::string("data:") + mediaType + ";base64," +
                                       bytes.toBase64().toStdString()}}
                    .dump());
        };
        const QByteArray svgText = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" "
                                   "height=\"64\"><text x=\"4\" y=\"30\">Moon</text></svg>";
        const QByteArray svgImage =
            "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
            "width=\"64\" height=\"64\"><image xlink:href=\"" +
            QFINDTESTDATA("tst_localservice.cpp").toUtf8() +
            "\" width=\"64\" height=\"64\"/></svg>";
        QTest::newRow("svg with text as jpeg") << sketchFrame("image/jpeg", svgText);
        QTest::newRow("svg with text as svg") << sketchFrame("image/svg+xml", svgText);
        QTest::newRow("svg with a local image") << sketchFrame("image/png", svgImage);
        QTest::newRow("tiff") << sketchFrame("image/tiff", QByteArray("II*\0\x08\0\0\0\0\0\0\0", 12));
        QTest::newRow("png magic, then svg")
            << sketchFrame("image/png", "\x89PNG\r\n\x1A\n" + svgText);
        // Parsed values cost far more than their text: a request is one flat object of a few
        // members, anything else is refused while it is parsed.
        QTest::newRow("nested arrays")
            << QByteArray(R"({"prompt":"x","image_url":"data:image/jpeg;base64,AA==","x":)") +
                   QByteArray(100000, '[') + QByteArray(100000, ']') + '}';
        QByteArray members = R"({"prompt":"x","image_url":"data:image/jpeg;base64,AA==")";
        for (int i = 0; i < 100000; ++i)
            members += ",\"m" + QByteArray::number(i) + "\":0";
        QTest::newRow("a hundred thousand members") << members + '}';
        QTest::newRow("array of numbers")
            << QByteArray(R"({"prompt":"x","image_url":"data:image/jpeg;base64,AA==","n":[)") +
                   QByteArray("0,").repeated(100000) + "0]}";
    }
    void refusesInvalidRequests()
    {
        QFETCH(QByteArray, frame);
        Client client;
        QVERIFY(client.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        client.socket.sendTextMessage(QString::fromUtf8(frame));
        QTRY_COMPARE(client.texts.size(), 1);
        const json error = json::parse(client.texts.first().toStdString());
        QCOMPARE(error.at("type").get<std::string>(), std::string("x-fal-error"));
        QVERIFY(error.at("error").is_string());
        QVERIFY(error.at("reason").is_string());
        // The socket stays usable.
        client.socket.sendTextMessage(QString::fromUtf8(request()));
        QTRY_COMPARE(client.texts.size(), 2);
        QVERIFY(json::parse(client.texts.last().toStdString()).contains("images"));
    }

    void answersReachOnlyTheirClient()
    {
        m_service->options().answerDelay = 100ms;
        Client a;
        Client b;
        QVERIFY(a.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        QVERIFY(b.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        a.socket.sendTextMessage(QString::fromUtf8(request(QStringLiteral("for a"))));
        b.socket.sendTextMessage(QString::fromUtf8(request(QStringLiteral("for b 1"))));
        b.socket.sendTextMessage(QString::fromUtf8(request(QStringLiteral("for b 2"))));
        QTRY_COMPARE(a.texts.size(), 1);
        QTRY_COMPARE(b.texts.size(), 2);
        QTest::qWait(200);
        QCOMPARE(a.texts.size(), 1);
        // A client that left before its answer costs nothing.
        a.socket.sendTextMessage(QString::fromUtf8(request()));
        a.socket.abort();
        QTest::qWait(200);
        QCOMPARE(b.texts.size(), 2);
    }

    // Every frame is answered in its turn, a binary one too.
    void binaryFrameIsAnsweredInItsTurn()
    {
        m_service->options().answerDelay = 100ms;
        Client client;
        QVERIFY(client.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        client.socket.sendTextMessage(QString::fromUtf8(request()));
        client.socket.sendBinaryMessage(request());
        QTRY_COMPARE(client.texts.size(), 2);
        QVERIFY(json::parse(client.texts[0].toStdString()).contains("images"));
        QCOMPARE(json::parse(client.texts[1].toStdString()).at("error"), json("invalid_request"));
    }

    void tokensAreCappedAndExpire()
    {
        const QString first = m_service->issueToken(QStringLiteral("lcm"), 60s);
        for (qsizetype i = 0; i < LocalService::kMaxLiveTokens; ++i)
            m_service->issueToken(QStringLiteral("lcm"), 60s);
        QCOMPARE(m_service->liveTokens(), LocalService::kMaxLiveTokens);
        Client dropped;
        QVERIFY(!dropped.open(ws(), first)); // the oldest made room for the newest

        // Forgotten when they expire, with no new token to prompt it.
        cleanup();
        init();
        m_service->issueToken(QStringLiteral("lcm"), 1s);
        m_service->issueToken(QStringLiteral("lcm"), 2s);
        QCOMPARE(m_service->liveTokens(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->liveTokens(), 1, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(m_service->liveTokens(), 0, 3000);
    }

    // A frame longer than the limit is refused from its header: the payload is never waited
    // for, and other clients go on.
    void oversizedFrameIsRefusedFromItsHeader()
    {
        const QString token = m_service->issueToken(QStringLiteral("lcm"), 60s);
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(raw.waitForConnected(5000));
        raw.write("GET /ws?fal_jwt_token=" + QUrl::toPercentEncoding(token) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
                  "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
        QByteArray received;
        QTRY_VERIFY((received += raw.readAll()).contains("\r\n\r\n"));
        QVERIFY(received.startsWith("HTTP/1.1 101"));
        received.clear();
        // A masked text frame announcing 64 MiB, then only its first 64 KiB.
        QByteArray header("\x81\xFF", 2);
        const quint64 length = 64ull * 1024 * 1024;
        for (int shift = 56; shift >= 0; shift -= 8)
            header.append(char((length >> shift) & 0xff));
        header += QByteArray("\x01\x02\x03\x04", 4);
        raw.write(header + QByteArray(64 * 1024, 'a'));
        // The close frame: opcode 8, code 1009 (message too big).
        QTRY_VERIFY((received += raw.readAll()).contains(QByteArray("\x88\x02\x03\xF1", 4)) ||
                    received.contains(QByteArray("\x03\xF1", 2)));
        QVERIFY(received.startsWith('\x88'));

        Client other;
        QVERIFY(other.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        other.socket.sendTextMessage(QString::fromUtf8(request()));
        QTRY_COMPARE(other.texts.size(), 1);
        QVERIFY(other.texts.first().contains(QLatin1String("images")));
    }

    // A sketch that takes seconds to decode keeps its own client waiting, no one else: a
    // client that connects meanwhile gets its token, its socket and its picture at once.
    void slowSketchHoldsNoOtherClient()
    {
        Client bomber;
        QVERIFY(bomber.open(ws(), m_service->issueToken(QStringLiteral("lcm"), 60s)));
        const QString bomb = QString::fromUtf8(frameWithSketch(scanBomb(2048, 12000)));
        // The service shares this thread: were the sketch decoded on it, everything below
        // would wait seconds.
        QElapsedTimer timer;
        timer.start();
        bomber.socket.sendTextMessage(bomb);
        QTRY_COMPARE(m_service->framesReceived(), 1);
        const HttpAnswer token = post(url(QStringLiteral("/tokens/")),
                                      R"({"allowed_apps":["lcm"],"token_expiration":300})",
                                      {{"authorization", "Key local-dev-key"}});
        QCOMPARE(token.status, 201);
        Client good;
        QVERIFY(good.open(ws(), QString::fromStdString(json::parse(token.body.toStdString()))));
        good.socket.sendTextMessage(QString::fromUtf8(request()));
        QTRY_COMPARE_WITH_TIMEOUT(good.texts.size(), 1, 1000);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(good.texts.first().contains(QLatin1String("images")));

        // The bomb is answered too, in its own time (refused once the decoder's budget says
        // so).
        QTRY_COMPARE_WITH_TIMEOUT(bomber.texts.size(), 1, 60000);
    }

    // A client that never reads its answers is dropped before they pile up in the service.
    void clientThatNeverReadsIsDropped()
    {
        m_service->options().maxUnsentBytes = 4 * 1024 * 1024;
        m_service->options().answerPicture = QByteArray(1024 * 1024, 'p');
        const QString token = m_service->issueToken(QStringLiteral("lcm"), 60s);
        QTcpSocket raw;
        raw.setReadBufferSize(1); // Qt stops reading: the kernel's buffers fill, then ours
        raw.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(raw.waitForConnected(5000));
        raw.write("GET /ws?fal_jwt_token=" + QUrl::toPercentEncoding(token) +
                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
                  "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n");
        QTRY_COMPARE(m_service->socketsOpened(), 1);
        const QByteArray payload = request();
        QByteArray frame("\x81\xFE", 2); // masked text, 16-bit length
        frame.append(char(payload.size() >> 8)).append(char(payload.size() & 0xff));
        frame += QByteArray(4, '\0'); // a zero mask leaves the payload as it is
        frame += payload;
        int sent = 0;
        // One request each time the previous one was answered, until the service gives up.
        const int before = m_service->requestsAnswered();
        while (sent < 100 && raw.state() == QAbstractSocket::ConnectedState) {
            raw.write(frame);
            ++sent;
            if (!QTest::qWaitFor([&] { return m_service->requestsAnswered() >= before + sent; },
                                 2000))
                break;
        }
        QVERIFY2(sent < 100, "the service kept answering a client that reads nothing");
        raw.setReadBufferSize(0);
        QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 10000);
    }

    void recordLookup_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome"); // "key", "NOT_FOUND", or "" for request errors
        const QString good = QStringLiteral(
            "/database/1/iCloud.co.brightfen.skribbo-ai/development/public/records/lookup"
            "?ckAPIToken=local-api-token");
        const QByteArray record =
            R"({"records":[{"recordName":"4E3F9C2A-7B1D-4C8E-9A5F-2D6B8E1C0F37"}]})";
        QTest::newRow("found") << good << record << 200 << "key";
        QTest::newRow("other record")
            << good << QByteArray(R"({"records":[{"recordName":"nope"}]})") << 200 << "NOT_FOUND";
        QTest::newRow("wrong API token")
            << QString(good).replace("local-api-token", "x") << record << 401 << "";
        QTest::newRow("wrong container")
            << QString(good).replace("iCloud.co.brightfen.skribbo-ai", "other") << record << 404
            << "";
        QTest::newRow("body without records") << good << QByteArray("{}") << 400 << "";
    }
    void recordLookup()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, outcome);
        const HttpAnswer answer = post(url(path), body);
        QCOMPARE(answer.status, status);
        const json parsed = json::parse(answer.body.toStdString());
        if (outcome == QLatin1String("key")) {
            const json field = parsed.at("records").at(0).at("fields").at("fal_key");
            QCOMPARE(field.at("value").get<std::string>(), std::string("local-dev-key"));
            QCOMPARE(field.at("type").get<std::string>(), std::string("STRING"));
        } else if (outcome == QLatin1String("NOT_FOUND")) {
            QCOMPARE(parsed.at("records").at(0).at("serverErrorCode").get<std::string>(),
                     std::string("NOT_FOUND"));
        } else {
            QVERIFY(parsed.at("serverErrorCode").is_string());
        }
    }

    void hostileHttp_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("statusLine");
        QTest::newRow("garbage request line")
            << QByteArray("HELLO\r\n\r\n") << QByteArray("HTTP/1.1 400");
        QTest::newRow("huge content length")
            << QByteArray("POST /tokens/ HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n")
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("head too large")
            << QByteArray("GET /") + QByteArray(20000, 'a') << QByteArray("HTTP/1.1 431");
        QTest::newRow("unknown path")
            << QByteArray("GET /etc/passwd HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404");
        const QByteArray tokenHead = "POST /tokens/ HTTP/1.1\r\nAuthorization: Key local-dev-key\r\n";
        QTest::newRow("chunked token request")
            << tokenHead + "Transfer-Encoding: chunked\r\n\r\n"
                           "10;note=split\r\n{\"allowed_apps\":\r\n"
                           "1f\r\n[\"lcm\"],\"token_expiration\":300}\r\n0\r\nX-Trailer: 1\r\n\r\n"
            << QByteArray("HTTP/1.1 201");
        QTest::newRow("waits for 100-continue")
            << tokenHead + "Expect: 100-continue\r\nContent-Length: 47\r\n\r\n"
                           "{\"allowed_apps\":[\"lcm\"],\"token_expiration\":300}"
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201");
        QTest::newRow("chunked body too large")
            << tokenHead + "Transfer-Encoding: chunked\r\n\r\nfffffff\r\n"
            << QByteArray("HTTP/1.1 413");
        QTest::newRow("malformed chunk size")
            << tokenHead + "Transfer-Encoding: chunked\r\n\r\n-5\r\n" << QByteArray("HTTP/1.1 400");
        QTest::newRow("chunk longer than its size")
            << tokenHead + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}}\r\n0\r\n\r\n"
            << QByteArray("HTTP/1.1 400");
        QTest::newRow("both framings")
            << tokenHead + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
            << QByteArray("HTTP/1.1 400");
        QTest::newRow("other transfer coding")
            << tokenHead + "Transfer-Encoding: gzip\r\n\r\n" << QByteArray("HTTP/1.1 501");
        QTest::newRow("two content lengths")
            << tokenHead + "Content-Length: 2\r\nContent-Length: 47\r\n\r\n{}"
            << QByteArray("HTTP/1.1 400");
    }
    void hostileHttp()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, statusLine);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_service->port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(raw);
        QByteArray answer;
        QTRY_VERIFY((answer += socket.readAll()).startsWith(statusLine));
    }

    void executableRunsAndStopsOnSignal_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGINT") << int(SIGINT);
    }
    void executableRunsAndStopsOnSignal()
    {
        QFETCH(int, signal);
        const QString program = qEnvironmentVariable("SKETCHMIND_SERVICE");
        if (program.isEmpty())
            QSKIP("SKETCHMIND_SERVICE is not set");
        QProcess process;
        process.start(program, {QStringLiteral("--port"), QStringLiteral("0"),
                                QStringLiteral("--key"), QStringLiteral("k-123")});
        QVERIFY(process.waitForStarted());
        QTRY_VERIFY(process.canReadLine());
        const QString first = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(
            first.startsWith(QLatin1String("sketchmind-service listening on http://127.0.0.1:")),
            qPrintable(first));
        QVERIFY(first.contains(QLatin1String("not an AI model")));
        const QString base = first.section(' ', 3, 3);
        const HttpAnswer answer = post(QUrl(base + QStringLiteral("/tokens/")),
                                       R"({"allowed_apps":["lcm"],"token_expiration":300})",
                                       {{"authorization", "Key k-123"}});
        QCOMPARE(answer.status, 201);

        ::kill(pid_t(process.processId()), signal);
        QVERIFY(process.waitForFinished(5000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAll().contains("stopped"));
    }
};

QTEST_GUILESS_MAIN(TestLocalService)
#include "tst_localservice.moc"

// The local service in front of each kind of engine, over real sockets: the stand-in engines
// of tests/engine/fakeengines.h behind it, a realtime client in front.
#include "fakeengines.h"
#include "localservice.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Draws a 48×48 white square with a black diagonal from (4,4) to (43,43) and encodes it as JPEG at
// quality 95. The preview row of roundTrip expects this same 48×48 picture back.
QByteArray sketchJpeg()
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int i = 4; i < 44; ++i)
        image.setPixel(i, i, qRgb(0, 0, 0));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return jpeg;
}

// Builds one client request as a JSON text frame: the prompt, the sketch as a base64 JPEG data
// URL, the seed, sync_mode true and strength 0.73. Tests give each request its own seed and match
// answers to requests by the seed echoed back.
QString requestFrame(qint64 seed, const QString &prompt = QStringLiteral("Moon on a sea"))
{
    // The JPEG is encoded on the first call only, and every later frame reuses it, so the 20
    // frames of neverABacklog share one encoding.
    static const QByteArray jpeg = sketchJpeg();
    return QString::fromStdString(json{
        {"prompt", prompt.toStdString()},
        {"image_url", "data:image/jpeg;base64," + jpeg.toBase64().toStdString()},
        {"seed", seed},
        {"sync_mode", true},
        {"strength", 0.73}}.dump());
}

// One realtime client: a WebSocket plus every text answer parsed as JSON, kept in arrival order.
// Tests wait on answers.size() and then inspect the answers by index.
struct Client
{
    QWebSocket socket;
    QList<json> answers;

    // Connects to /ws on loopback at the service's port with a fresh token for the "lcm" app,
    // valid for 60 seconds. It runs the event loop until the socket is connected and returns false
    // if that takes longer than 5 s.
    bool open(LocalService &service)
    {
        // The handler is connected before the socket opens, so no early answer is missed.
        // json::parse throws on any frame that is not JSON.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            answers.append(json::parse(text.toStdString()));
        });
        QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(service.port()));
        // The token is percent-encoded so that characters such as '+', '/' or '=' reach the
        // service unchanged inside the query.
        url.setQuery(QStringLiteral("fal_jwt_token=") +
                     QString::fromLatin1(
                         QUrl::toPercentEncoding(service.issueToken(QStringLiteral("lcm"), 60s))));
        socket.open(url);
        return QTest::qWaitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; },
                               5000);
    }
};

// A picture answer is recognised by its "images" key alone.
bool isPicture(const json &answer)
{
    return answer.contains("images");
}

// Returns the "error" field only for frames typed "x-fal-error" and an empty string for any other
// frame, so a picture never compares equal to an error code.
QString errorCode(const json &answer)
{
    return answer.value("type", "") == "x-fal-error"
               ? QString::fromStdString(answer.value("error", ""))
               : QString();
}

// Stand-ins for each kind, and the service's settings for the one a row names.
struct Engines
{
    fake::FakeComfyUi comfy;
    fake::FakeA1111 a1111;

    // Points the service at the comfy or a1111 fake when the row names one of them. Any other
    // kind, such as "preview", leaves kind and url as EngineSettings default-constructs them. Both
    // timeouts are 10 s, matching the tests' longest single wait.
    EngineSettings settings(const QString &kind)
    {
        EngineSettings settings;
        if (kind == QLatin1String("comfyui")) {
            settings.kind = EngineKind::ComfyUi;
            settings.url = QUrl(comfy.baseUrl());
        } else if (kind == QLatin1String("a1111")) {
            settings.kind = EngineKind::A1111;
            settings.url = QUrl(a1111.baseUrl());
        }
        settings.timeout = settings.firstTimeout = 10s;
        return settings;
    }
};

} // namespace

class TestServiceEngines : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mediaType");
        QTest::newRow("preview") << "preview"
                                 << "image/jpeg";
        QTest::newRow("ComfyUI") << "comfyui"
                                 << "image/png";
        QTest::newRow("A1111") << "a1111"
                               << "image/png";
    }
    // Sends one request with seed 77 and expects one picture carrying that seed. The preview row
    // must return a decodable 48×48 JPEG. The ComfyUI and A1111 rows must return exactly the
    // fake's picture bytes, reported as 64 wide and 48 high.
    void roundTrip()
    {
        QFETCH(QString, kind);
        QFETCH(QString, mediaType);
        Engines engines;
        ServiceOptions options;
        options.engine = engines.settings(kind);
        LocalService service(options);
        QVERIFY(service.listen());
        Client client;
        QVERIFY(client.open(service));
        client.socket.sendTextMessage(requestFrame(77));
        // QTRY polls while running the event loop, so the socket, the service and the fakes all
        // make progress during the wait of up to 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), 1, 10000);

        const json &answer = client.answers.first();
        QVERIFY2(isPicture(answer), answer.dump().c_str());
        const json &image = answer["images"][0];
        const QString url = QString::fromStdString(image["url"]);
        const QString prefix = QStringLiteral("data:%1;base64,").arg(mediaType);
        QVERIFY2(url.startsWith(prefix), qPrintable(url.left(40)));
        QCOMPARE(image["content_type"], json(mediaType.toStdString()));
        QCOMPARE(answer["seed"], json(77));
        // The base64 payload starts right after the prefix. For PNG, "data:image/png;base64," is
        // 22 characters long, so mid(22) onward is decoded.
        const QByteArray bytes = QByteArray::fromBase64(url.mid(prefix.size()).toLatin1());
        if (kind == QLatin1String("preview")) {
            QCOMPARE(QImage::fromData(bytes, "JPG").size(), QSize(48, 48));
            QCOMPARE(image["width"], json(48));
        } else {
            QCOMPARE(bytes, kind == QLatin1String("comfyui") ? engines.comfy.picture
                                                             : engines.a1111.picture);
            QCOMPARE(image["width"], json(64));
            QCOMPARE(image["height"], json(48));
        }
        // Exactly one request was sent, so the service's count of answered requests must be one.
        QCOMPARE(service.requestsAnswered(), 1);
    }

    // Each failure is one x-fal-error frame with a plain reason; the service stays up and the
    // same socket is answered again once the engine behaves.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("words");
        // Every trouble is run against both HTTP engines. The "words" column is a substring the
        // reason must contain; for example, "within 1 s" for a hang follows from failures()
        // cutting both timeouts to 1 s.
        for (const char *kind : {"comfyui", "a1111"}) {
            const QByteArray k(kind);
            QTest::newRow(k + " down") << kind << "down"
                                       << "engine_unreachable"
                                       << "cannot be reached";
            QTest::newRow(k + " error") << kind << "error"
                                        << "engine_error"
                                        << "CUDA out of memory";
            QTest::newRow(k + " model missing") << kind << "no model"
                                                << "model_not_found"
                                                << "gone.safetensors";
            QTest::newRow(k + " not a picture") << kind << "not a picture"
                                                << "invalid_picture"
                                                << "not a JPEG or PNG";
            QTest::newRow(k + " hangs") << kind << "hang"
                                        << "timeout"
                                        << "within 1 s";
        }
        // The missing-node row exists only for ComfyUI, because only engines.comfy has its
        // nodeTypes edited below.
        QTest::newRow("comfyui node missing") << "comfyui"
                                              << "no node"
                                              << "missing_node"
                                              << "not found";
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, trouble);
        QFETCH(QString, code);
        QFETCH(QString, words);
        Engines engines;
        ServiceOptions options;
        options.engine = engines.settings(kind);
        std::unique_ptr<fake::HttpStandIn> gone;
        // A server is created only to obtain a base URL and is destroyed before the service
        // starts, so the engine URL names an address whose server is already gone.
        if (trouble == QLatin1String("down")) {
            gone = std::make_unique<fake::HttpStandIn>();
            options.engine.url = QUrl(gone->baseUrl());
            gone.reset();
        } else if (trouble == QLatin1String("error")) {
            // Both fakes are given the failure, and only the one that the row's kind selects is
            // ever contacted.
            engines.comfy.failure = fake::FakeComfyUi::Failure::ExecutionError;
            engines.a1111.failure = fake::FakeA1111::Failure::ServerError;
        } else if (trouble == QLatin1String("no model")) {
            // The service is told to use a checkpoint named here, and the answer's reason must
            // quote that name back.
            options.engine.checkpoint = QStringLiteral("gone.safetensors");
        } else if (trouble == QLatin1String("no node")) {
            // Removing VAEEncode from the fake's node types must produce missing_node with "not
            // found" in the reason.
            engines.comfy.nodeTypes.remove(QStringLiteral("VAEEncode"));
        } else if (trouble == QLatin1String("not a picture")) {
            engines.comfy.failure = fake::FakeComfyUi::Failure::NotAPicture;
            engines.a1111.failure = fake::FakeA1111::Failure::NotAPicture;
        } else if (trouble == QLatin1String("hang")) {
            engines.comfy.failure = fake::FakeComfyUi::Failure::Hang;
            engines.a1111.failure = fake::FakeA1111::Failure::Hang;
            // Shortening both timeouts to 1 s makes a hung job fail well inside the 10 s wait that
            // follows.
            options.engine.timeout = options.engine.firstTimeout = 1s;
        }
        LocalService service(options);
        QVERIFY(service.listen());
        Client client;
        QVERIFY(client.open(service));
        client.socket.sendTextMessage(requestFrame(1));
        QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), 1, 10000);
        const json &answer = client.answers.first();
        QCOMPARE(errorCode(answer), code);
        const QString reason = QString::fromStdString(answer.value("reason", ""));
        QVERIFY2(reason.contains(words), qPrintable(reason));
        // The reason must fit on one line, with no embedded line break.
        QVERIFY(!reason.contains(QLatin1Char('\n')));

        // Still serving: another client connects, and this socket gets its next answer.
        Client other;
        // A second connection succeeding shows the listener survived the failure. The first socket
        // then sends seed 2 and must get a second answer of any kind while staying connected.
        QVERIFY(other.open(service));
        client.socket.sendTextMessage(requestFrame(2));
        QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), 2, 10000);
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }

    // An engine taking 300 ms per job and a client sending 20 requests in one second: one job
    // at the engine at a time, every request answered once and in order, with a picture or
    // "superseded", the last picture being the last request's. Once the engine has made a
    // picture, jobs overtaken by newer requests are stopped there instead of finished.
    void neverABacklog_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("preview") << "preview";
        QTest::newRow("ComfyUI") << "comfyui";
        QTest::newRow("A1111") << "a1111";
    }
    // A timer sends 20 requests, 50 ms apart, with seeds 1 to 20, and the test then waits up to 20
    // s for 20 answers. For the preview kind, answerDelay of 300 ms plays the part of the engine's
    // latency.
    void neverABacklog()
    {
        QFETCH(QString, kind);
        Engines engines;
        engines.comfy.latency = 300ms;
        engines.a1111.latency = 300ms;
        ServiceOptions options;
        options.engine = engines.settings(kind);
        if (kind == QLatin1String("preview"))
            options.answerDelay = 300ms;
        LocalService service(options);
        QVERIFY(service.listen());
        Client client;
        QVERIFY(client.open(service));

        int sent = 0;
        QTimer pace;
        // At 50 ms per request against 300 ms per job, requests arrive about six times faster than
        // jobs finish, so most of them must be superseded.
        pace.setInterval(50);
        QObject::connect(&pace, &QTimer::timeout, [&] {
            client.socket.sendTextMessage(requestFrame(++sent));
            if (sent == 20)
                pace.stop();
        });
        pace.start();
        QTRY_COMPARE_WITH_TIMEOUT(client.answers.size(), 20, 20000);

        int pictures = 0;
        for (int i = 0; i < 20; ++i) {
            const json &answer = client.answers[i];
            if (isPicture(answer)) {
                ++pictures;
                // Seeds were assigned from 1 to 20 in sending order, so the answer at index i must
                // carry seed i + 1.
                QCOMPARE(answer["seed"], json(i + 1)); // the i-th answer is the i-th request's
            } else {
                QCOMPARE(errorCode(answer), QStringLiteral("superseded"));
            }
        }
        // The last answer being the last request's picture, every answer sits at its
        // request's place: none came twice, none was lost.
        QVERIFY(isPicture(client.answers.last()));
        // The bounds ask for at least two pictures and at least one superseded answer; a count of
        // 20 would mean no request was ever dropped.
        QVERIFY2(pictures >= 2 && pictures < 20, qPrintable(QString::number(pictures)));
        if (kind == QLatin1String("comfyui")) {
            // Interrupted and deleted prompts both count as stopped. Every prompt the fake
            // received must have ended as either a delivered picture or a stop, and maxQueued of 1
            // shows that no second prompt ever waited behind the running one.
            const int stopped = engines.comfy.interrupted + engines.comfy.deleted;
            QVERIFY(stopped > 0);
            QCOMPARE(engines.comfy.maxQueued, 1);
            QCOMPARE(engines.comfy.prompts.size(), pictures + stopped);
        } else if (kind == QLatin1String("a1111")) {
            QVERIFY(engines.a1111.interrupted > 0);
            QCOMPARE(engines.a1111.maxWaiting, 1);
            // As with ComfyUI, every request the A1111 fake received ended as a picture or an
            // interruption, and maxWaiting of 1 means only one was pending at a time.
            QCOMPARE(engines.a1111.requests.size(), pictures + engines.a1111.interrupted);
            // The last request to reach the engine must be the last one sent, with seed 20.
            QCOMPARE(engines.a1111.requests.last()["seed"], json(20));
        }
    }

    // Two clients at once: each has its own job at the engine, neither waits for the other's
    // requests to be superseded.
    void clientsHaveAJobEach()
    {
        Engines engines;
        engines.a1111.latency = 100ms;
        ServiceOptions options;
        options.engine = engines.settings(QStringLiteral("a1111"));
        LocalService service(options);
        QVERIFY(service.listen());
        Client a;
        Client b;
        QVERIFY(a.open(service));
        QVERIFY(b.open(service));
        // Both clients send before either receives an answer, and each must get its own seed back
        // within 5 s.
        a.socket.sendTextMessage(requestFrame(1));
        b.socket.sendTextMessage(requestFrame(2));
        QTRY_COMPARE_WITH_TIMEOUT(a.answers.size(), 1, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(b.answers.size(), 1, 5000);
        QCOMPARE(a.answers.first()["seed"], json(1));
        QCOMPARE(b.answers.first()["seed"], json(2));
        QCOMPARE(engines.a1111.maxWaiting, 2); // the server's own lock queues the second
    }

    // The executable: its first line names the engine, the next says what answers there; a
    // workflow given on the command line is the one ComfyUI gets; one that cannot be filled is
    // refused with one line before anything listens.
    void executable_data()
    {
        QTest::addColumn<QString>("workflow"); // "", "usable" or "unusable"
        QTest::newRow("default workflow") << "";
        QTest::newRow("own workflow") << "usable";
        QTest::newRow("unusable workflow") << "unusable";
    }
    // Runs the service program named by an environment variable and skips when it is unset. The
    // program is pointed at a ComfyUI fake with 9 steps, and a written workflow file is passed
    // only for the "usable" and "unusable" rows.
    void executable()
    {
        QFETCH(QString, workflow);
        const QString program = qEnvironmentVariable("SKETCHMIND_SERVICE");
        if (program.isEmpty())
            QSKIP("SKETCHMIND_SERVICE is not set");
        fake::FakeComfyUi comfy;
        // Port 0 leaves the choice of a free port to the program; the test learns the address from
        // the program's first output line.
        QStringList arguments{
            QStringLiteral("--port"),   QStringLiteral("0"),
            QStringLiteral("--engine"), QStringLiteral("comfyui=") + comfy.baseUrl(),
            QStringLiteral("--steps"),  QStringLiteral("9")};
        QTemporaryDir dir;
        if (!workflow.isEmpty()) {
            QFile file(dir.filePath(QStringLiteral("flow.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // A minimal graph: a checkpoint loader, a LoadImage node, VAEEncode of that image, one
            // CLIPTextEncode used as both positive and negative, a 3-step KSampler, then decode
            // and save. Each link is a pair of node id and output index.
            json graph = json::parse(R"({
              "1": {"class_type": "CheckpointLoaderSimple", "inputs": {"ckpt_name": "sdxl.safetensors"}},
              "2": {"class_type": "LoadImage", "inputs": {"image": "x.png"}},
              "3": {"class_type": "VAEEncode", "inputs": {"pixels": ["2", 0], "vae": ["1", 2]}},
              "4": {"class_type": "CLIPTextEncode", "inputs": {"text": "", "clip": ["1", 1]}},
              "5": {"class_type": "KSampler", "inputs": {"seed": 0, "steps": 3, "cfg": 1.0,
                    "sampler_name": "euler", "scheduler": "normal", "denoise": 1.0,
                    "model": ["1", 0], "positive": ["4", 0], "negative": ["4", 0],
                    "latent_image": ["3", 0]}},
              "6": {"class_type": "VAEDecode", "inputs": {"samples": ["5", 0], "vae": ["1", 2]}},
              "7": {"class_type": "SaveImage", "inputs": {"images": ["6", 0]}}})");
            // Erasing node "2" removes the graph's only LoadImage node, which the program must
            // refuse with exit code 2 and one stderr line naming the file.
            if (workflow == QLatin1String("unusable"))
                graph.erase("2");
            file.write(QByteArray::fromStdString(graph.dump()));
            file.close();
            arguments << QStringLiteral("--workflow") << file.fileName();
        }
        QProcess process;
        process.start(program, arguments);
        QVERIFY(process.waitForStarted());
        if (workflow == QLatin1String("unusable")) {
            QTRY_COMPARE_WITH_TIMEOUT(process.state(), QProcess::NotRunning, 10000);
            QCOMPARE(process.exitCode(), 2);
            const QString error = QString::fromUtf8(process.readAllStandardError()).trimmed();
            QVERIFY2(error.contains(QLatin1String("flow.json")) &&
                         error.contains(QLatin1String("no LoadImage node")),
                     qPrintable(error));
            QVERIFY(!error.contains(QLatin1Char('\n')));
            return;
        }
        QTRY_VERIFY(process.canReadLine());
        const QString first = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(first.contains(QStringLiteral("(ComfyUI at %1)").arg(comfy.baseUrl())),
                 qPrintable(first));
        QTRY_VERIFY(process.canReadLine());
        const QString second = QString::fromUtf8(process.readLine()).trimmed();
        QVERIFY2(second.startsWith(QLatin1String("engine: ComfyUI answers")), qPrintable(second));

        // A whole request through the process.
        const QString base = first.section(' ', 3, 3);
        QNetworkAccessManager network;
        // Asks base + "/tokens/" for a token for the "lcm" app lasting 300 seconds. The reply body
        // is a JSON string, and the assignment below throws if it is anything else.
        QNetworkRequest tokenRequest(QUrl(base + QStringLiteral("/tokens/")));
        tokenRequest.setRawHeader("authorization", "Key local-dev-key");
        tokenRequest.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply =
            network.post(tokenRequest, R"({"allowed_apps":["lcm"],"token_expiration":300})");
        QTRY_VERIFY(reply->isFinished());
        const std::string token = json::parse(reply->readAll().toStdString());
        delete reply;
        QWebSocket socket;
        QStringList texts;
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [&texts](const QString &text) { texts.append(text); });
        // The WebSocket address is the HTTP base with its scheme changed to ws, followed by /ws.
        QUrl url(QString(base).replace(QLatin1String("http:"), QLatin1String("ws:")) +
                 QStringLiteral("/ws"));
        url.setQuery(QStringLiteral("fal_jwt_token=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(token))));
        socket.open(url);
        QTRY_COMPARE(socket.state(), QAbstractSocket::ConnectedState);
        socket.sendTextMessage(requestFrame(5, QStringLiteral("a red boat")));
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 10000);
        QVERIFY2(texts.first().contains(QLatin1String("data:image/png;base64,")),
                 qPrintable(texts.first().left(200)));
        // Inspects the graph the fake received last. With the default workflow, --steps 9 lands in
        // node "6". A workflow file keeps its own 3 steps while the prompt text and seed 5 are
        // filled into nodes "4" and "5".
        const json &graph = comfy.prompts.last();
        if (workflow.isEmpty()) {
            QCOMPARE(graph["6"]["inputs"]["steps"], json(9));
        } else {
            QCOMPARE(graph["5"]["inputs"]["steps"], json(3));
            QCOMPARE(graph["4"]["inputs"]["text"], json("a red boat"));
            QCOMPARE(graph["5"]["inputs"]["seed"], json(5));
        }
        // The program is asked to stop and given 5 s to exit, so no process outlives the test.
        process.terminate();
        QVERIFY(process.waitForFinished(5000));
    }
};

QTEST_MAIN(TestServiceEngines)
#include "tst_serviceengines.moc"

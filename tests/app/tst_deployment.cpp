/*
 * Tests Deployment: its built-in defaults, how fromFile parses and validates a JSON file, the
 * engine choice derived from that file, and how select treats a path argument and an environment
 * variable. Each file test writes its content into a fresh temporary directory and inspects the
 * variant result. That result holds either a Deployment or a QString message, and the message is
 * checked by substring, so rows need only quote the telling part of it.
 */
#include "deployment.h"

#include <QTemporaryDir>
#include <QtTest>

// Registered so EngineChoice can serve as a column type in the data-driven table below.
Q_DECLARE_METATYPE(EngineChoice)

namespace {
// JSON written with single quotes, for readable rows.
QByteArray quoted(const char *text)
{
    // Every single quote becomes a double quote, so a value in these rows cannot itself contain a
    // quote; for example {'a':'b'} becomes {"a":"b"}.
    return QByteArray(text).replace('\'', '"');
}
} // namespace

class TestDeployment : public QObject
{
    Q_OBJECT

private slots:
    void defaultsPointAtTheLocalService()
    {
        const Deployment d = Deployment::localDefaults();
        // The REST, realtime and record-store defaults all point at the same loopback host and
        // port, with ws for the realtime side.
        QCOMPARE(d.service.restBase, QUrl("http://127.0.0.1:8765"));
        QCOMPARE(d.service.realtimeBase, QUrl("ws://127.0.0.1:8765"));
        QCOMPARE(d.recordStore.baseUrl, QUrl("http://127.0.0.1:8765"));
        QCOMPARE(d.recordStore.recordName.size(), 36);
    }

    void file_data()
    {
        QTest::addColumn<QByteArray>("content");
        // A substring of the expected message; an empty string means the file must be accepted.
        QTest::addColumn<QString>("error"); // part of the message; empty: accepted
        QTest::newRow("empty object keeps defaults") << QByteArray("{}") << "";
        // The adjacent string literals join into one JSON object that fills every hosted field,
        // including the nested record store.
        QTest::newRow("hosted")
            << QByteArray(
                   "{\"token_base_url\":\"https:/"
                   "/rest.example.com\",\n            "
                   "\"realtime_gateway_domain\":\"gateway.example.com\",\n            "
                   "\"record_store\":{\"base_url\":\"https:/"
                   "/db.example.com\",\"container\":\"c\",\"environment\":\"production\",\"api_"
                   "token\":\"t\",\"record_name\":\"r\"},\n            \"contact_url\":\"https:/"
                   "/example.com/contact\"}")
            << "";
        // Broken JSON and a top-level array fail with the same message: the document must parse as
        // an object.
        QTest::newRow("not JSON") << QByteArray("{") << "not a JSON object";
        QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("wrong type") << QByteArray("{\"token_base_url\":5}") << "must be a string";
        // Plain http or ws is refused unless the host is loopback; the private-range address in
        // the next row is refused too.
        QTest::newRow("plain http off loopback") << QByteArray("{\"token_base_url\":\"http:/"
                                                               "/rest.example.com\"}")
                                                 << "loopback";
        QTest::newRow("plain ws off loopback") << QByteArray("{\"realtime_base_url\":\"ws:/"
                                                             "/10.1.2.3:80\"}")
                                               << "loopback";
        QTest::newRow("record store not an object")
            << QByteArray("{\"record_store\":\"x\"}") << "must be an object";
        // Together with the three rows after it, this shows the accepted size is a whole number
        // from 256 to 1024: 512 passes, while 255, 1025 and 512.5 fail.
        QTest::newRow("request image size") << QByteArray("{\"request_image_size\":512}") << "";
        QTest::newRow("request image size too small")
            << QByteArray("{\"request_image_size\":255}") << "from 256 to 1024";
        QTest::newRow("request image size too large")
            << QByteArray("{\"request_image_size\":1025}") << "from 256 to 1024";
        QTest::newRow("request image size not whole")
            << QByteArray("{\"request_image_size\":512.5}") << "from 256 to 1024";
        // This URL scheme is rejected for the contact page.
        QTest::newRow("file URL") << QByteArray("{\"contact_url\":\"file:/"
                                                "//etc/passwd\"}")
                                  << "not a valid URL";
        // The engine rows check each rule in turn: the value must be an object, its kind must come
        // from a fixed set, a url is required and must use http or https, steps must be a whole
        // number from 1 to 10000, cfg must be a number from 0 to 100 (the text "7" is not
        // converted), and checkpoint must be text.
        QTest::newRow("engine not an object")
            << quoted("{'engine':'comfyui'}") << "\"engine\" must be an object";
        QTest::newRow("engine of an unknown kind")
            << quoted("{'engine':{'kind':'dalle','url':'http://127.0.0.1:1'}}")
            << "\"kind\" must be";
        QTest::newRow("engine without its URL")
            << quoted("{'engine':{'kind':'a1111'}}") << "\"url\" is needed for a1111";
        QTest::newRow("engine URL not http")
            << quoted("{'engine':{'kind':'comfyui','url':'ftp://gpu:8188'}}")
            << "must start with http:// or https://";
        QTest::newRow("engine steps out of range")
            << quoted("{'engine':{'kind':'comfyui','url':'http://gpu:8188','steps':0}}")
            << "\"steps\" must be a whole number from 1 to 10000";
        QTest::newRow("engine cfg not a number")
            << quoted("{'engine':{'kind':'comfyui','url':'http://gpu:8188','cfg':'7'}}")
            << "\"cfg\" must be a number from 0 to 100";
        QTest::newRow("engine checkpoint not text")
            << quoted("{'engine':{'kind':'comfyui','url':'http://gpu:8188','checkpoint':1}}")
            << "engine: \"checkpoint\" must be a string";
    }
    void file()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deployment.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const auto result = Deployment::fromFile(path);
        if (error.isEmpty()) {
            const auto *problem = std::get_if<QString>(&result);
            // On success the message, if any, is printed so a failing row shows why it was
            // rejected.
            QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        } else {
            QVERIFY(std::holds_alternative<QString>(result));
            // The full message is printed when it lacks the expected part.
            QVERIFY2(std::get<QString>(result).contains(error),
                     qPrintable(std::get<QString>(result)));
        }
    }

    void gatewayWithoutBaseUrlUsesTheGatewayHost()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("d.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"realtime_gateway_domain\":\"gateway.example.com\"}");
        file.close();
        const auto result = Deployment::fromFile(path);
        QVERIFY(std::holds_alternative<Deployment>(result));
        // fromFile keeps only the gateway domain and leaves the realtime URL empty instead of
        // building one from it.
        QVERIFY(std::get<Deployment>(result).service.realtimeBase.isEmpty());
        QCOMPARE(std::get<Deployment>(result).service.gatewayDomain,
                 QStringLiteral("gateway.example.com"));
    }

    // What makes the pictures by default, and what the file pre-fills.
    void engineChoice_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<EngineChoice>("expected");

        // An empty object gives a default-constructed choice.
        QTest::newRow("no hosts, no engine: the built-in preview")
            << QByteArray("{}") << EngineChoice{};
        EngineChoice comfy;
        comfy.source = EngineChoice::Source::OwnEngine;
        comfy.engine = EngineChoice::Engine::ComfyUi;
        comfy.engineUrl = QUrl(QStringLiteral("http://192.168.1.20:8188"));
        comfy.checkpoint = QStringLiteral("sd15.safetensors");
        comfy.steps = 4;
        comfy.cfg = 1.5;
        // The placeholder stands for the temporary directory and is replaced below: the relative
        // workflow path resolves against the folder holding the file, so flows/sketch.json becomes
        // <dir>/flows/sketch.json.
        comfy.workflowFile = QStringLiteral("<folder>/flows/sketch.json");
        QTest::newRow("ComfyUI with a workflow beside the file")
            << quoted("{'engine':{'kind':'comfyui','url':'http://192.168.1.20:8188', "
                      "'checkpoint':'sd15.safetensors','steps':4,'cfg':1.5, "
                      "'workflow':'flows/sketch.json'}}")
            << comfy;
        EngineChoice a1111;
        a1111.source = EngineChoice::Source::OwnEngine;
        a1111.engine = EngineChoice::Engine::A1111;
        a1111.engineUrl = QUrl(QStringLiteral("https://forge.example.com/sd"));
        // Only kind and url are given, so every other field keeps its default.
        QTest::newRow("A1111")
            << quoted("{'engine':{'kind':'a1111','url':'https://forge.example.com/sd'}}") << a1111;
        EngineChoice hosted;
        hosted.source = EngineChoice::Source::Hosted;
        hosted.tokenBaseUrl = QUrl(QStringLiteral("https://rest.example.com"));
        hosted.gatewayDomain = QStringLiteral("gateway.example.com");
        // Naming hosts selects the hosted source even though no engine is given.
        QTest::newRow("hosts named: the hosted service")
            << quoted("{'token_base_url':'https://rest.example.com', "
                      "'realtime_gateway_domain':'gateway.example.com'}")
            << hosted;
        // When both hosts and an engine are given, the hosted source wins and the engine fields
        // are still filled in.
        EngineChoice both = hosted;
        both.engine = EngineChoice::Engine::A1111;
        both.engineUrl = QUrl(QStringLiteral("http://127.0.0.1:7860"));
        QTest::newRow("hosts and an engine: hosted, the engine pre-filled")
            << quoted("{'token_base_url':'https://rest.example.com', "
                      "'realtime_gateway_domain':'gateway.example.com', "
                      "'engine':{'kind':'a1111','url':'http://127.0.0.1:7860'}}")
            << both;
    }
    void engineChoice()
    {
        QFETCH(QByteArray, content);
        QFETCH(EngineChoice, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("deployment.json"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const auto result = Deployment::fromFile(path);
        const auto *problem = std::get_if<QString>(&result);
        QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        const Deployment &deployment = std::get<Deployment>(result);
        expected.workflowFile.replace(QStringLiteral("<folder>"), dir.path());
        // These fields are compared one by one before the operator== check, so a failure names the
        // field that differs instead of reporting only a bool.
        QCOMPARE(deployment.engineChoice.source, expected.source);
        QCOMPARE(deployment.engineChoice.engineUrl, expected.engineUrl);
        QCOMPARE(deployment.engineChoice.workflowFile, expected.workflowFile);
        QVERIFY(deployment.engineChoice == expected);
        // In these rows namesHosts is true exactly when the source is Hosted.
        QCOMPARE(deployment.namesHosts, expected.source == EngineChoice::Source::Hosted);
    }

    void selection()
    {
        // An explicit path that does not exist is an error.
        QVERIFY(
            std::holds_alternative<QString>(Deployment::select(QStringLiteral("/nonexistent"))));
        qputenv(Deployment::kEnvironmentVariable, "/also/nonexistent");
        // With an empty argument, select falls back to the environment variable, and a missing
        // file there is also an error.
        QVERIFY(std::holds_alternative<QString>(Deployment::select(QString())));
        // Unset before the last check, so the variable neither affects it nor leaks into later
        // tests; with no path and no variable, select succeeds.
        qunsetenv(Deployment::kEnvironmentVariable);
        QVERIFY(std::holds_alternative<Deployment>(Deployment::select(QString())));
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"

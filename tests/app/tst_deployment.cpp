#include "deployment.h"

#include <QTemporaryDir>
#include <QtTest>

class TestDeployment : public QObject
{
    Q_OBJECT

private slots:
    void defaultsPointAtTheLocalService()
    {
        const Deployment d = Deployment::localDefaults();
        QCOMPARE(d.service.restBase, QUrl("http://127.0.0.1:8765"));
        QCOMPARE(d.service.realtimeBase, QUrl("ws://127.0.0.1:8765"));
        QCOMPARE(d.recordStore.baseUrl, QUrl("http://127.0.0.1:8765"));
        QCOMPARE(d.recordStore.recordName.size(), 36);
    }

    void file_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("error"); // part of the message; empty: accepted
        QTest::newRow("empty object keeps defaults") << QByteArray("{}") << "";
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
        QTest::newRow("not JSON") << QByteArray("{") << "not a JSON object";
        QTest::newRow("array") << QByteArray("[]") << "not a JSON object";
        QTest::newRow("wrong type") << QByteArray("{\"token_base_url\":5}") << "must be a string";
        QTest::newRow("plain http off loopback") << QByteArray("{\"token_base_url\":\"http:/"
                                                               "/rest.example.com\"}")
                                                 << "loopback";
        QTest::newRow("plain ws off loopback") << QByteArray("{\"realtime_base_url\":\"ws:/"
                                                             "/10.1.2.3:80\"}")
                                               << "loopback";
        QTest::newRow("record store not an object")
            << QByteArray("{\"record_store\":\"x\"}") << "must be an object";
        QTest::newRow("request image size") << QByteArray("{\"request_image_size\":512}") << "";
        QTest::newRow("request image size too small")
            << QByteArray("{\"request_image_size\":255}") << "from 256 to 1024";
        QTest::newRow("request image size too large")
            << QByteArray("{\"request_image_size\":1025}") << "from 256 to 1024";
        QTest::newRow("request image size not whole")
            << QByteArray("{\"request_image_size\":512.5}") << "from 256 to 1024";
        QTest::newRow("file URL") << QByteArray("{\"contact_url\":\"file:/"
                                                "//etc/passwd\"}")
                                  << "not a valid URL";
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
            QVERIFY2(!problem, problem ? qPrintable(*problem) : "");
        } else {
            QVERIFY(std::holds_alternative<QString>(result));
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
        QVERIFY(std::get<Deployment>(result).service.realtimeBase.isEmpty());
        QCOMPARE(std::get<Deployment>(result).service.gatewayDomain,
                 QStringLiteral("gateway.example.com"));
    }

    void selection()
    {
        QVERIFY(
            std::holds_alternative<QString>(Deployment::select(QStringLiteral("/nonexistent"))));
        qputenv(Deployment::kEnvironmentVariable, "/also/nonexistent");
        QVERIFY(std::holds_alternative<QString>(Deployment::select(QString())));
        qunsetenv(Deployment::kEnvironmentVariable);
        QVERIFY(std::holds_alternative<Deployment>(Deployment::select(QString())));
    }
};

QTEST_GUILESS_MAIN(TestDeployment)
#include "tst_deployment.moc"

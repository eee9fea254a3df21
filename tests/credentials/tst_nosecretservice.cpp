// No Secret Service at all: the session bus address points at a socket nobody listens on.
// Also checks the real console output of a fetch, in a child process of this executable.
#include "apikey.h"
#include "fetchprobe.h"
#include "httptestserver.h"
#include "keychain.h"
#include "servicekey.h"
#include "userdefaults.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {

const QString apiToken = QStringLiteral("ck-token-9d0c");
const QString key = QStringLiteral("fal-withheld-77");
const QString keyRecord = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString missingRecord = QStringLiteral("99999999-8888-7777-6666-555555555555");

RecordStoreConfig configFor(const QUrl &baseUrl, const QString &recordName)
{
    RecordStoreConfig c;
    c.baseUrl = baseUrl;
    c.container = QStringLiteral("iCloud.co.brightfen.skribbo-ai");
    c.environment = QStringLiteral("production");
    c.apiToken = apiToken;
    c.recordName = recordName;
    return c;
}

HttpResponse answerFor(const HttpRequest &request)
{
    const nlohmann::json body = nlohmann::json::parse(request.body.toStdString(), nullptr, false);
    const std::string name = body.is_discarded()
                                 ? std::string()
                                 : body.value("/records/0/recordName"_json_pointer, std::string());
    HttpResponse response;
    if (QString::fromStdString(name) == keyRecord) {
        response.body = R"({"records":[{"recordName":")" + keyRecord.toUtf8() +
                        R"(","fields":{"fal_key":{"value":")" + key.toUtf8() +
                        R"(","type":"STRING"}}}]})";
    } else {
        response.body = R"({"records":[{"recordName":")" + QByteArray::fromStdString(name) +
                        R"(","serverErrorCode":"NOT_FOUND","reason":"Record not found"}]})";
    }
    return response;
}

// Child mode: one fetch with the default printer, then wait to be ended by the parent.
int runChildFetch(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const ApiKey apiKey(
        configFor(QUrl(QString::fromLocal8Bit(argv[2])), QString::fromLocal8Bit(argv[3])));
    apiKey.fetchKey([](const QString &) {});
    return app.exec();
}

} // namespace

class TestNoSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void keychainUpdateFails();
    void failingKeychainKeyIsForThisSessionOnly();
    void typedKeyIsForThisSessionOnly();
    void consoleLinesOnStdout_data();
    void consoleLinesOnStdout();

private:
    QTemporaryDir m_sandbox;
    HttpTestServer m_server;
};

void TestNoSecretService::initTestCase()
{
    QVERIFY(m_sandbox.isValid());
    // Before the first QSettings and the first D-Bus connection; children inherit both.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_sandbox.filePath(QStringLiteral("config"))));
    qputenv("DBUS_SESSION_BUS_ADDRESS",
            "unix:path=" + QFile::encodeName(m_sandbox.filePath(QStringLiteral("no-bus"))));
    QVERIFY(m_server.listen());
    m_server.setResponder(answerFor);
}

void TestNoSecretService::keychainUpdateFails()
{
    auto error = std::make_shared<std::optional<std::optional<QString>>>();
    Keychain::update(QString::fromLatin1(ApiKey::keychainService),
                     QString::fromLatin1(ApiKey::keychainAccount), {{"apiKey", key}},
                     [error](const std::optional<QString> &e) {
                         QMetaObject::invokeMethod(qApp, [error, e] { *error = e; });
                     });
    QVERIFY(QTest::qWaitFor([&] { return error->has_value(); }, 15000));
    QVERIFY(error->value().has_value());
    QVERIFY(!error->value()->trimmed().isEmpty());
}

// The key is used although no keychain takes it, and the keychain is asked once only.
void TestNoSecretService::failingKeychainKeyIsForThisSessionOnly()
{
    const QString prefix = QStringLiteral("Error storing API API Key into Keychain: ");
    QStringList printed;
    const ApiKey apiKey(configFor(m_server.baseUrl(), keyRecord),
                        [&printed](const QString &line) { printed.append(line); });
    for (int attempt = 0; attempt < 2; ++attempt) {
        FetchProbe probe;
        apiKey.fetchKey(probe.completion(), probe.failureHandler(), probe.sessionOnlyHandler());
        QVERIFY(probe.waitForEnd());
        const FetchProbe::Snapshot result = probe.snapshot();
        QCOMPARE(result.completions, 1);
        QCOMPARE(result.key, key);
        QCOMPARE(result.sessionOnly, 1);
        QVERIFY(result.failures.isEmpty());
    }
    // The lookup went well: only the keychain's refusal is a line.
    QCOMPARE(printed.size(), 2);
    QVERIFY2(printed[0].startsWith(prefix) && printed[0].size() > prefix.size(),
             qPrintable(printed[0]));
    // The second fetch says the same and asks nothing.
    QCOMPARE(printed[1], printed[0]);
    for (const QString &line : printed)
        QVERIFY(!line.contains(key));
    QVERIFY(!UserDefaults::boolValue(QString::fromLatin1(UserDefaults::apiKeyIsSavedKey)));
}

void TestNoSecretService::typedKeyIsForThisSessionOnly()
{
    const QString typed = QStringLiteral("fal-typed-no-keychain");
    ServiceKeyStore store;
    std::optional<std::pair<ServiceKeyStore::Kept, QString>> stored;
    store.store(typed, [&stored](ServiceKeyStore::Kept kept, const QString &problem) {
        stored = {kept, problem};
    });
    QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 15000);
    QCOMPARE(stored->first, ServiceKeyStore::Kept::SessionOnly);
    QVERIFY(!stored->second.isEmpty());
    QVERIFY(!stored->second.contains(typed));
    QVERIFY(store.isSessionOnly());

    std::optional<QString> read;
    ServiceKeyStore::Kept kept = ServiceKeyStore::Kept::Keychain;
    store.read([&](const std::optional<QString> &key, ServiceKeyStore::Kept k, const QString &) {
        read = key.value_or(QString());
        kept = k;
    });
    QTRY_VERIFY_WITH_TIMEOUT(read.has_value(), 15000);
    QCOMPARE(*read, typed);
    QCOMPARE(kept, ServiceKeyStore::Kept::SessionOnly);
    // Nothing of it outlives the session.
    QVERIFY(!ServiceKeyStore().hasKey());
}

void TestNoSecretService::consoleLinesOnStdout_data()
{
    QTest::addColumn<QString>("recordName");
    // How each line starts, in order; the last one ends the failure.
    QTest::addColumn<QStringList>("lineStarts");

    QTest::newRow("key fetched, keychain unreachable")
        << keyRecord << QStringList{"Error storing API API Key into Keychain: "};
    QTest::newRow("record not found")
        << missingRecord
        << QStringList{"API key record fetch error: the record store reported NOT_FOUND for the "
                       "record: Record not found",
                       "Error fetching API Key"};
}

void TestNoSecretService::consoleLinesOnStdout()
{
    QFETCH(QString, recordName);
    QFETCH(QStringList, lineStarts);

    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child-fetch"), m_server.baseUrl().toString(), recordName});
    QVERIFY(child.waitForStarted());
    QByteArray out;
    // The child never ends by itself after a failure (nothing tells the caller): the last
    // expected line ends the wait.
    const bool allLines = QTest::qWaitFor(
        [&] {
            out += child.readAllStandardOutput();
            return out.count('\n') >= lineStarts.size() || child.state() == QProcess::NotRunning;
        },
        20000);
    child.kill();
    child.waitForFinished();
    out += child.readAllStandardOutput();
    QVERIFY2(allLines, out.constData());

    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), lineStarts.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QVERIFY2(lines[i].startsWith(lineStarts[i]), qPrintable(lines[i]));
    QVERIFY(!out.contains(key.toUtf8()));
    QVERIFY(!out.contains(apiToken.toUtf8()));
    QVERIFY(!out.contains("127.0.0.1"));
}

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--child-fetch") == 0)
        return runChildFetch(argc, argv);
    QCoreApplication app(argc, argv);
    TestNoSecretService test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_nosecretservice.moc"

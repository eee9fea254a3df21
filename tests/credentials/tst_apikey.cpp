// Runs under tests/with-keyring.sh: a private D-Bus session with an unlocked gnome-keyring and
// fresh config folders, so the real keyring and settings are never touched.
#include "apikey.h"
#include "fetchprobe.h"
#include "httptestserver.h"
#include "keychain.h"
#include "userdefaults.h"

#include <QTest>

namespace {

const QString recordName = QStringLiteral("0F4E8C2A-6B1D-4E3F-A5C7-9D2B1E0F3A64");
const QString apiToken = QStringLiteral("ck-token-5e1f");
const QString service = QString::fromLatin1(ApiKey::keychainService);
const QString account = QString::fromLatin1(ApiKey::keychainAccount);

QByteArray recordAnswer(const QByteArray &falKeyField)
{
    return R"({"records":[{"recordName":")" + recordName.toUtf8() +
           R"(","recordType":"Keys","fields":{)" + falKeyField + "}}]}";
}

} // namespace

class TestApiKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fetch_data();
    void fetch();
    void recordAndErrorArgumentsTogether();
    void secondFetchReplacesKeychainItem();
    void refusedKeychainIsNotAskedAgain();
    void retriesPrintOnlyChanges();

private:
    RecordStoreConfig config() const;
    std::optional<Keychain::Dictionary> readKeychain();
    bool writeKeychain(const Keychain::Dictionary &values);

    HttpTestServer m_server;
    HttpResponse m_response;
};

RecordStoreConfig TestApiKey::config() const
{
    RecordStoreConfig c;
    c.baseUrl = m_server.baseUrl();
    c.container = QStringLiteral("iCloud.co.brightfen.skribbo-ai");
    c.environment = QStringLiteral("development");
    c.apiToken = apiToken;
    c.recordName = recordName;
    return c;
}

std::optional<Keychain::Dictionary> TestApiKey::readKeychain()
{
    auto result = std::make_shared<std::optional<std::optional<Keychain::Dictionary>>>();
    Keychain::read(service, account,
                   [result](const std::optional<Keychain::Dictionary> &values,
                            const std::optional<QString> &) {
                       // Read on the credentials thread, published to the main thread after
                       // qWaitFor's check.
                       QMetaObject::invokeMethod(qApp, [result, values] { *result = values; });
                   });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 15000))
        return std::nullopt;
    return **result;
}

bool TestApiKey::writeKeychain(const Keychain::Dictionary &values)
{
    auto result = std::make_shared<std::optional<bool>>();
    Keychain::update(service, account, values, [result](const std::optional<QString> &error) {
        QMetaObject::invokeMethod(qApp, [result, ok = !error] { *result = ok; });
    });
    return QTest::qWaitFor([&] { return result->has_value(); }, 15000) && **result;
}

void TestApiKey::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("SKETCHMIND_KEYRING_SANDBOX"))
        QFAIL("run through tests/with-keyring.sh; it keeps the real keyring out of reach");
    QVERIFY(m_server.listen());
    m_server.setResponder([this](const HttpRequest &) { return m_response; });
}

void TestApiKey::init()
{
    m_response = HttpResponse{};
    QVERIFY(UserDefaults::removeValue(QString::fromLatin1(UserDefaults::apiKeyIsSavedKey)));
    // A copy from an earlier launch: failures must leave it as it is.
    QVERIFY(writeKeychain({{QStringLiteral("apiKey"), QStringLiteral("earlier-key")}}));
}

void TestApiKey::fetch_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QString>("expectedKey");
    QTest::addColumn<int>("failure"); // ApiKey::Failure, or -1 for none

    // A lookup without an error says nothing about it.
    const QStringList none;
    const QString failed = QStringLiteral("Error fetching API Key");
    const auto errorLine = [](const char *description) {
        return QStringLiteral("API key record fetch error: ") + QLatin1String(description);
    };

    QTest::newRow("key present") << 200
                                 << recordAnswer(
                                        R"("fal_key":{"value":"fal-0123:abcd","type":"STRING"})")
                                 << none << "fal-0123:abcd" << -1;
    QTest::newRow("key without type") << 200 << recordAnswer(R"("fal_key":{"value":"fal-untyped"})")
                                      << none << "fal-untyped" << -1;
    QTest::newRow("fal_key empty")
        << 200 << recordAnswer(R"("fal_key":{"value":"","type":"STRING"})") << QStringList{failed}
        << QString() << int(ApiKey::Failure::NotFound);
    QTest::newRow("fal_key a number")
        << 200 << recordAnswer(R"("fal_key":{"value":7,"type":"INT64"})") << QStringList{failed}
        << QString() << int(ApiKey::Failure::NotFound);
    QTest::newRow("fal_key missing")
        << 200 << recordAnswer(R"("note":{"value":"x"})") << QStringList{failed} << QString()
        << int(ApiKey::Failure::NotFound);
    QTest::newRow("record not found")
        << 200
        << R"({"records":[{"recordName":")" + recordName.toUtf8() +
               R"(","serverErrorCode":"NOT_FOUND","reason":"Record not found"}]})"
        << QStringList{errorLine("the record store reported NOT_FOUND for the record: Record "
                                 "not found"),
                       failed}
        << QString() << int(ApiKey::Failure::NotFound);
    QTest::newRow("record and error in one answer")
        << 200
        << R"({"records":[{"recordName":")" + recordName.toUtf8() +
               R"(","fields":{"fal_key":{"value":"fal-x"}}},{"recordName":")" +
               recordName.toUtf8() + R"(","serverErrorCode":"ACCESS_DENIED"}]})"
        << QStringList{errorLine("the record store reported ACCESS_DENIED for the record"), failed}
        << QString() << int(ApiKey::Failure::NotFound);
    QTest::newRow("HTTP 500 carrying a record")
        << 500 << recordAnswer(R"("fal_key":{"value":"fal-x"})")
        << QStringList{errorLine("the record store answered HTTP 500"), failed} << QString()
        << int(ApiKey::Failure::ServiceError);
    QTest::newRow("body does not parse")
        << 200 << QByteArray("{\"records\":[")
        << QStringList{errorLine("the record store answer is not valid JSON"), failed} << QString()
        << int(ApiKey::Failure::ServiceError);
}

void TestApiKey::fetch()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, expectedLines);
    QFETCH(QString, expectedKey);
    QFETCH(int, failure);

    m_response.status = status;
    m_response.body = body;
    FetchProbe probe;
    {
        const ApiKey apiKey(config(), probe.printer());
        apiKey.fetchKey(probe.completion(), probe.failureHandler(), probe.sessionOnlyHandler());
        // The fetch owns what it needs: the ApiKey may go before it ends.
    }
    QVERIFY(probe.waitForEnd());
    const FetchProbe::Snapshot result = probe.snapshot();
    QCOMPARE(result.failures, failure < 0 ? QList<int>() : QList<int>{failure});
    QCOMPARE(result.sessionOnly, 0);

    QCOMPARE(result.lines, expectedLines);
    for (const QString &line : result.lines) {
        QVERIFY2(!line.contains(apiToken), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("fal-")), qPrintable(line));
    }
    const std::optional<Keychain::Dictionary> stored = readKeychain();
    QVERIFY(stored);
    const std::optional<bool> saved =
        UserDefaults::boolValue(QString::fromLatin1(UserDefaults::apiKeyIsSavedKey));

    if (expectedKey.isEmpty()) {
        QCOMPARE(result.completions, 0);
        QVERIFY(!saved);
        QCOMPARE(*stored,
                 (Keychain::Dictionary{{QStringLiteral("apiKey"), QStringLiteral("earlier-key")}}));
        return;
    }
    QCOMPARE(result.completions, 1);
    QCOMPARE(result.key, expectedKey);
    QCOMPARE(result.completionThread, QThread::currentThread());
    QCOMPARE(saved, std::optional<bool>(true));
    QCOMPARE(*stored, (Keychain::Dictionary{{QStringLiteral("apiKey"), expectedKey}}));
}

void TestApiKey::recordAndErrorArgumentsTogether()
{
    // The lookup never delivers both, but the handler must still refuse a key that comes with
    // an error.
    PublicRecord record;
    record.recordName = recordName;
    record.fields.insert(QStringLiteral("fal_key"), RecordField{"fal-with-error", "STRING"});
    RecordStoreError error;
    error.kind = RecordStoreError::Kind::Record;
    error.description = QStringLiteral("partial failure");

    FetchProbe probe;
    ApiKey::handleRecord(record, error, probe.completion(), probe.failureHandler(),
                         probe.printer());
    QVERIFY(probe.waitForEnd());
    const FetchProbe::Snapshot result = probe.snapshot();
    QCOMPARE(result.lines,
             (QStringList{QStringLiteral("API key record fetch error: partial failure"),
                          QStringLiteral("Error fetching API Key")}));
    QCOMPARE(result.completions, 0);
    QVERIFY(!UserDefaults::boolValue(QString::fromLatin1(UserDefaults::apiKeyIsSavedKey)));
    QCOMPARE(readKeychain(), std::optional<Keychain::Dictionary>(
                                 {{QStringLiteral("apiKey"), QStringLiteral("earlier-key")}}));
}

void TestApiKey::secondFetchReplacesKeychainItem()
{
    const ApiKey apiKey(config(), FetchProbe().printer());
    for (const QString &key : {QStringLiteral("fal-first"), QStringLiteral("fal-second")}) {
        m_response.body = recordAnswer(R"("fal_key":{"value":")" + key.toUtf8() + R"("})");
        FetchProbe probe;
        apiKey.fetchKey(probe.completion());
        QVERIFY(QTest::qWaitFor([&] { return probe.snapshot().completions == 1; }, 15000));
        QCOMPARE(probe.snapshot().key, key);
        QCOMPARE(readKeychain(),
                 std::optional<Keychain::Dictionary>({{QStringLiteral("apiKey"), key}}));
    }
}

// Once the keychain refused (a keyring the user would not unlock), later fetches hand the key
// over for the session without asking it again: the item stays as it was.
void TestApiKey::refusedKeychainIsNotAskedAgain()
{
    PublicRecord record;
    record.recordName = recordName;
    record.fields.insert(QStringLiteral("fal_key"), RecordField{"fal-session", "STRING"});
    FetchProbe probe;
    ApiKey::handleRecord(
        record, std::nullopt, probe.completion(), probe.failureHandler(), probe.printer(),
        probe.sessionOnlyHandler(),
        std::make_shared<QString>(QStringLiteral("the user dismissed the prompt")));
    QVERIFY(probe.waitForEnd());
    const FetchProbe::Snapshot result = probe.snapshot();
    QCOMPARE(result.completions, 1);
    QCOMPARE(result.key, QStringLiteral("fal-session"));
    QCOMPARE(result.sessionOnly, 1);
    QCOMPARE(result.lines, (QStringList{QStringLiteral("Error storing API API Key into Keychain: "
                                                       "the user dismissed the prompt")}));
    QCOMPARE(readKeychain(), std::optional<Keychain::Dictionary>(
                                 {{QStringLiteral("apiKey"), QStringLiteral("earlier-key")}}));
    QVERIFY(!UserDefaults::boolValue(QString::fromLatin1(UserDefaults::apiKeyIsSavedKey)));
}

void TestApiKey::retriesPrintOnlyChanges()
{
    // One ApiKey fetched again and again, as the live session does while the key is missing.
    FetchProbe lines;
    const ApiKey apiKey(config(), lines.printer());
    const QString failed = QStringLiteral("Error fetching API Key");
    const QString http500 = QStringLiteral("API key record fetch error: the record store "
                                           "answered HTTP 500");
    struct Attempt
    {
        int status;
        QByteArray body;
        QStringList printed;
    };
    const QList<Attempt> attempts{
        {500, QByteArray(), {http500, failed}},
        {500, QByteArray(), {}},
        {200, recordAnswer(R"("fal_key":{"value":""})"), {failed}},
        {200, recordAnswer(R"("fal_key":{"value":""})"), {}},
        {500, QByteArray(), {http500, failed}},
        {200, recordAnswer(R"("fal_key":{"value":"fal-at-last"})"), {}},
        {200, recordAnswer(R"("fal_key":{"value":"fal-at-last"})"), {}},
    };
    qsizetype before = 0;
    for (const Attempt &attempt : attempts) {
        m_response.status = attempt.status;
        m_response.body = attempt.body;
        FetchProbe probe;
        apiKey.fetchKey(probe.completion(), probe.failureHandler());
        QVERIFY(probe.waitForEnd());
        const QStringList all = lines.snapshot().lines;
        QCOMPARE(all.mid(before), attempt.printed);
        before = all.size();
    }
}

QTEST_GUILESS_MAIN(TestApiKey)
#include "tst_apikey.moc"

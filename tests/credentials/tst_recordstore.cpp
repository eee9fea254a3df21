#include "httptestserver.h"
#include "lookupwaiter.h"
#include "recordstore.h"

#include <QTest>
#include <nlohmann/json.hpp>

using Kind = RecordStoreError::Kind;

namespace {

const QString recordName = QStringLiteral("7A1C3E52-0B8D-4F6A-9E21-5C4D3B2A1F00");
// Characters that break a query string unless they are encoded.
const QString apiToken = QStringLiteral("tok+en&x=1 /é%");

QByteArray recordWithFields(const char *fieldsJson)
{
    return QByteArray(R"({"records":[{"recordName":")") + recordName.toUtf8() +
           R"(","recordType":"Keys","fields":)" + fieldsJson + "}]}";
}

QByteArray recordError(const QByteArray &code, const QByteArray &reason)
{
    return R"({"records":[{"recordName":")" + recordName.toUtf8() + R"(","serverErrorCode":")" +
           code + R"(","reason":")" + reason + R"("}]})";
}

enum class FieldState { Absent, String, NotString };

} // namespace

Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(FieldState)

class TestRecordStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requestShape_data();
    void requestShape();
    void answers_data();
    void answers();
    void limits_data();
    void limits();
    void baseUrlPolicy_data();
    void baseUrlPolicy();
    void refusedConfigSendsNothing_data();
    void refusedConfigSendsNothing();

private:
    RecordStoreConfig config() const;

    HttpTestServer m_server;
    HttpResponse m_response;
};

RecordStoreConfig TestRecordStore::config() const
{
    RecordStoreConfig c;
    c.baseUrl = m_server.baseUrl();
    c.container = QStringLiteral("iCloud.co.brightfen.skribbo-ai");
    c.environment = QStringLiteral("production");
    c.apiToken = apiToken;
    c.recordName = recordName;
    return c;
}

void TestRecordStore::initTestCase()
{
    QVERIFY(m_server.listen());
    m_server.setResponder([this](const HttpRequest &) { return m_response; });
}

void TestRecordStore::init()
{
    m_response = HttpResponse{};
    m_response.body = recordWithFields(R"({"fal_key":{"value":"k"}})");
}

void TestRecordStore::requestShape_data()
{
    QTest::addColumn<QString>("basePath");
    QTest::addColumn<QByteArray>("expectedPath");

    const QByteArray lookup = "/database/1/iCloud.co.brightfen.skribbo-ai/production/public/"
                              "records/lookup";
    QTest::newRow("bare host") << QString() << lookup;
    QTest::newRow("path prefix") << QStringLiteral("/ck") << "/ck" + lookup;
    QTest::newRow("path prefix with slash") << QStringLiteral("/ck/") << "/ck" + lookup;
}

void TestRecordStore::requestShape()
{
    QFETCH(QString, basePath);
    QFETCH(QByteArray, expectedPath);

    RecordStoreConfig c = config();
    QUrl base = c.baseUrl;
    base.setPath(basePath);
    c.baseUrl = base;
    const qsizetype before = m_server.requests().size();
    LookupWaiter waiter;
    RecordStore::fetchRecord(c, waiter.handler());
    const std::optional<LookupOutcome> outcome = waiter.wait();
    QVERIFY(outcome);
    QVERIFY2(!outcome->error, qPrintable(outcome->error ? outcome->error->description : QString()));
    QCOMPARE(outcome->thread, QThread::currentThread());

    QCOMPARE(m_server.requests().size(), before + 1);
    const HttpRequest &request = m_server.requests().last();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, expectedPath);
    QCOMPARE(request.query.queryItemValue(QStringLiteral("ckAPIToken"), QUrl::FullyDecoded),
             apiToken);
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    const nlohmann::json body = nlohmann::json::parse(request.body.toStdString());
    const nlohmann::json expected = {{"records", {{{"recordName", recordName.toStdString()}}}}};
    QVERIFY2(body == expected, body.dump().c_str());
}

void TestRecordStore::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("expectRecord");
    QTest::addColumn<Kind>("errorKind");
    QTest::addColumn<FieldState>("falKey");
    QTest::addColumn<QString>("falKeyText");

    const auto record = [](const char *name, const char *fields, FieldState state,
                           const QString &text = {}) {
        QTest::newRow(name) << 200 << recordWithFields(fields) << true << Kind::Transport << state
                            << text;
    };
    const auto failure = [](const char *name, int status, const QByteArray &body, Kind kind) {
        QTest::newRow(name) << status << body << false << kind << FieldState::Absent << QString();
    };

    record("string without type", R"({"fal_key":{"value":"key-1"}})", FieldState::String,
           QStringLiteral("key-1"));
    record("typed string", R"({"fal_key":{"value":"key-2","type":"STRING"}})", FieldState::String,
           QStringLiteral("key-2"));
    record("empty string", R"({"fal_key":{"value":"","type":"STRING"}})", FieldState::String,
           QString());
    record("number", R"({"fal_key":{"value":42,"type":"INT64"}})", FieldState::NotString);
    record("untyped number", R"({"fal_key":{"value":42}})", FieldState::NotString);
    record("string typed as bytes", R"({"fal_key":{"value":"a2V5","type":"BYTES"}})",
           FieldState::NotString);
    record("list", R"({"fal_key":{"value":["key"],"type":"STRING_LIST"}})", FieldState::NotString);
    record("null value", R"({"fal_key":{"value":null}})", FieldState::Absent);
    record("bare value without wrapper", R"({"fal_key":"key"})", FieldState::Absent);
    record("field missing", R"({"other":{"value":"x"}})", FieldState::Absent);
    record("no fields", R"({})", FieldState::Absent);

    failure("record not found", 200, recordError("NOT_FOUND", "Record not found"), Kind::Record);
    failure("record and error for the same name", 200,
            R"({"records":[{"recordName":")" + recordName.toUtf8() +
                R"(","fields":{"fal_key":{"value":"key"}}},{"recordName":")" + recordName.toUtf8() +
                R"(","serverErrorCode":"ACCESS_DENIED"}]})",
            Kind::Record);
    failure("error and fields in one entry", 200,
            R"({"records":[{"recordName":")" + recordName.toUtf8() +
                R"(","fields":{"fal_key":{"value":"key"}},"serverErrorCode":"LIMIT_EXCEEDED"}]})",
            Kind::Record);
    failure("only another record", 200,
            R"({"records":[{"recordName":"OTHER","fields":{"fal_key":{"value":"key"}}}]})",
            Kind::Malformed);
    failure("records not a list", 200, R"({"records":{}})", Kind::Malformed);
    failure("fields not an object", 200, recordWithFields("[1]"), Kind::Malformed);
    failure("not JSON", 200, "<html>busy</html>", Kind::Malformed);
    failure("truncated JSON", 200, recordWithFields(R"({"fal_key":{"value":"k"}})").chopped(3),
            Kind::Malformed);
    failure("invalid UTF-8", 200, "{\"records\":[\"\xff\xfe\"]}", Kind::Malformed);
    failure("deep nesting", 200, QByteArray(100000, '['), Kind::Malformed);
    failure("HTTP 500 carrying a record", 500, recordWithFields(R"({"fal_key":{"value":"k"}})"),
            Kind::Http);
    failure("HTTP 401 with CloudKit error", 401,
            R"({"uuid":"x","serverErrorCode":"AUTHENTICATION_FAILED","reason":"bad token"})",
            Kind::Http);
    failure("redirect not followed", 302, QByteArray(), Kind::Http);
    failure("reason echoing the token", 200,
            recordError("BAD_REQUEST", apiToken.toUtf8() + " rejected\\nsecond line"),
            Kind::Record);
}

void TestRecordStore::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, expectRecord);
    QFETCH(Kind, errorKind);
    QFETCH(FieldState, falKey);
    QFETCH(QString, falKeyText);

    m_response.status = status;
    m_response.body = body;
    if (status == 302)
        m_response.location = "http://127.0.0.1:1/elsewhere";
    const qsizetype before = m_server.requests().size();

    LookupWaiter waiter;
    RecordStore::fetchRecord(config(), waiter.handler());
    const std::optional<LookupOutcome> outcome = waiter.wait();
    QVERIFY(outcome);
    QCOMPARE(outcome->calls, 1);
    QCOMPARE(outcome->thread, QThread::currentThread());
    QCOMPARE(m_server.requests().size(), before + 1);
    // Exactly one of them.
    QCOMPARE(outcome->record.has_value(), expectRecord);
    QCOMPARE(outcome->error.has_value(), !expectRecord);

    if (expectRecord) {
        QCOMPARE(outcome->record->recordName, recordName);
        const RecordField *field = outcome->record->field(QStringLiteral("fal_key"));
        QCOMPARE(field != nullptr, falKey != FieldState::Absent);
        if (field) {
            QCOMPARE(field->isString(), falKey == FieldState::String);
            QCOMPARE(field->string(), falKeyText);
        }
        return;
    }
    const RecordStoreError &error = *outcome->error;
    QCOMPARE(error.kind, errorKind);
    if (errorKind == Kind::Http)
        QCOMPARE(error.httpStatus, status);
    if (status == 401)
        QCOMPARE(error.serverErrorCode, QStringLiteral("AUTHENTICATION_FAILED"));
    if (errorKind == Kind::Record)
        QVERIFY(!error.serverErrorCode.isEmpty());
    QVERIFY(!error.description.isEmpty());
    QVERIFY2(!error.description.contains(apiToken), qPrintable(error.description));
    QVERIFY(!error.description.contains(QStringLiteral("ckAPIToken")));
    QVERIFY(!error.description.contains(QStringLiteral("127.0.0.1")));
    QVERIFY(!error.description.contains(u'\n'));
}

void TestRecordStore::limits_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<Kind>("errorKind");

    QTest::newRow("answer over the size cap") << "huge" << Kind::TooLarge;
    QTest::newRow("no answer within the time cap") << "silent" << Kind::Timeout;
    QTest::newRow("connection refused") << "refused" << Kind::Transport;
}

void TestRecordStore::limits()
{
    QFETCH(QString, situation);
    QFETCH(Kind, errorKind);

    RecordStoreConfig c = config();
    c.timeout = std::chrono::milliseconds(situation == u"silent" ? 300 : 10000);
    c.maxResponseBytes = 1 << 20;
    std::optional<HttpTestServer> closed;
    if (situation == u"huge") {
        m_response.body = recordWithFields(R"({"fal_key":{"value":"k"}})");
        m_response.body.append(QByteArray((1 << 20) + 1, ' '));
    } else if (situation == u"silent") {
        m_response.neverAnswer = true;
    } else {
        closed.emplace();
        QVERIFY(closed->listen());
        c.baseUrl = closed->baseUrl();
        closed.reset(); // nothing listens on that port any more
    }

    LookupWaiter waiter;
    RecordStore::fetchRecord(c, waiter.handler());
    const std::optional<LookupOutcome> outcome = waiter.wait();
    QVERIFY(outcome);
    QVERIFY(!outcome->record);
    QVERIFY(outcome->error);
    QCOMPARE(outcome->error->kind, errorKind);
    QVERIFY(!outcome->error->description.contains(apiToken));
    QVERIFY(!outcome->error->description.contains(QStringLiteral("127.0.0.1")));
}

void TestRecordStore::baseUrlPolicy_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");

    QTest::newRow("https") << "https://api.apple-cloudkit.com" << true;
    QTest::newRow("https with port and path") << "https://records.example.org:8443/ck" << true;
    QTest::newRow("http remote") << "http://api.apple-cloudkit.com" << false;
    QTest::newRow("http private address") << "http://10.0.0.1:8080" << false;
    QTest::newRow("http 127.0.0.1") << "http://127.0.0.1:8080" << true;
    QTest::newRow("http elsewhere in 127/8") << "http://127.4.5.6" << true;
    QTest::newRow("http localhost") << "http://localhost:9000" << true;
    QTest::newRow("http LOCALHOST") << "http://LOCALHOST:9000" << true;
    QTest::newRow("http ::1") << "http://[::1]:9000" << true;
    QTest::newRow("http name ending in localhost") << "http://evil.localhost.example.com" << false;
    QTest::newRow("http name starting with 127") << "http://127.0.0.1.nip.io" << false;
    QTest::newRow("ftp loopback") << "ftp://127.0.0.1" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("empty") << "" << false;
}

void TestRecordStore::baseUrlPolicy()
{
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    QCOMPARE(RecordStore::isAllowedBaseUrl(QUrl(url)), allowed);
}

void TestRecordStore::refusedConfigSendsNothing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    QTest::newRow("plain http to a remote host") << "baseUrl"
                                                 << "http://192.0.2.1";
    QTest::newRow("query on the base URL") << "baseUrl"
                                           << "https://example.org/?ckAPIToken=x";
    QTest::newRow("no container") << "container"
                                  << "";
    QTest::newRow("container with a slash") << "container"
                                            << "a/b";
    QTest::newRow("no environment") << "environment"
                                    << "";
    QTest::newRow("no token") << "apiToken"
                              << "";
    QTest::newRow("no record name") << "recordName"
                                    << "";
}

void TestRecordStore::refusedConfigSendsNothing()
{
    QFETCH(QString, field);
    QFETCH(QString, value);

    RecordStoreConfig c = config();
    if (field == u"baseUrl")
        c.baseUrl = QUrl(value);
    else if (field == u"container")
        c.container = value;
    else if (field == u"environment")
        c.environment = value;
    else if (field == u"apiToken")
        c.apiToken = value;
    else
        c.recordName = value;
    const qsizetype before = m_server.requests().size();

    LookupWaiter waiter;
    RecordStore::fetchRecord(c, waiter.handler());
    const std::optional<LookupOutcome> outcome = waiter.wait();
    QVERIFY(outcome);
    QVERIFY(!outcome->record);
    QVERIFY(outcome->error);
    QCOMPARE(outcome->error->kind, Kind::Configuration);
    QCOMPARE(outcome->thread, QThread::currentThread());
    QCOMPARE(m_server.requests().size(), before);
}

QTEST_GUILESS_MAIN(TestRecordStore)
#include "tst_recordstore.moc"

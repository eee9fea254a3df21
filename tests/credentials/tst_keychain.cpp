// Runs under tests/with-keyring.sh (a private, unlocked gnome-keyring).
#include "keychain.h"

#include <QTest>
#include <memory>

namespace {

const QString service = QStringLiteral("co.brightfen.skribbo-ai.test");

struct Outcome
{
    std::optional<Keychain::Dictionary> values;
    std::optional<QString> error;
    QThread *thread = nullptr;
};

// Completions run on the calling thread, the test's main thread.
std::optional<Outcome> readItem(const QString &account)
{
    auto result = std::make_shared<std::optional<Outcome>>();
    Keychain::read(service, account, [result](const auto &values, const auto &error) {
        Outcome outcome{values, error, QThread::currentThread()};
        QMetaObject::invokeMethod(qApp, [result, outcome] { *result = outcome; });
    });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 15000))
        return std::nullopt;
    return **result;
}

std::optional<Outcome> updateItem(const QString &account, const Keychain::Dictionary &values)
{
    auto result = std::make_shared<std::optional<Outcome>>();
    Keychain::update(service, account, values, [result](const std::optional<QString> &error) {
        Outcome outcome{std::nullopt, error, QThread::currentThread()};
        QMetaObject::invokeMethod(qApp, [result, outcome] { *result = outcome; });
    });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 15000))
        return std::nullopt;
    return **result;
}

} // namespace

class TestKeychain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void updateThenRead_data();
    void updateThenRead();
    void updateReplacesAndAccountsStayApart();
    void readOfMissingItemFails();
    void decode_data();
    void decode();
};

void TestKeychain::initTestCase()
{
    if (qEnvironmentVariableIsEmpty("SKETCHMIND_KEYRING_SANDBOX"))
        QFAIL("run through tests/with-keyring.sh; it keeps the real keyring out of reach");
}

void TestKeychain::updateThenRead_data()
{
    QTest::addColumn<Keychain::Dictionary>("values");

    QTest::newRow("one entry") << Keychain::Dictionary{{"apiKey", "fal-123:secret"}};
    QTest::newRow("several entries")
        << Keychain::Dictionary{{"apiKey", "a"}, {"other", "b"}, {"third", ""}};
    QTest::newRow("quotes, backslashes, unicode")
        << Keychain::Dictionary{{"apiKey", "\"quoted\" \\ back\nslash ключ 🔑"}};
    QTest::newRow("empty dictionary") << Keychain::Dictionary{};
}

void TestKeychain::updateThenRead()
{
    QFETCH(Keychain::Dictionary, values);

    const std::optional<Outcome> written = updateItem(QStringLiteral("round trip"), values);
    QVERIFY(written);
    QVERIFY2(!written->error, qPrintable(written->error.value_or(QString())));
    QCOMPARE(written->thread, QThread::currentThread());

    const std::optional<Outcome> read = readItem(QStringLiteral("round trip"));
    QVERIFY(read);
    QVERIFY2(!read->error, qPrintable(read->error.value_or(QString())));
    QCOMPARE(read->thread, QThread::currentThread());
    QCOMPARE(read->values, std::optional<Keychain::Dictionary>(values));
}

void TestKeychain::updateReplacesAndAccountsStayApart()
{
    QVERIFY(updateItem(QStringLiteral("first"), {{"apiKey", "one"}, {"extra", "x"}}));
    QVERIFY(updateItem(QStringLiteral("second"), {{"apiKey", "two"}}));
    QVERIFY(updateItem(QStringLiteral("first"), {{"apiKey", "three"}}));

    QCOMPARE(readItem(QStringLiteral("first"))->values,
             std::optional<Keychain::Dictionary>({{"apiKey", "three"}}));
    QCOMPARE(readItem(QStringLiteral("second"))->values,
             std::optional<Keychain::Dictionary>({{"apiKey", "two"}}));
}

void TestKeychain::readOfMissingItemFails()
{
    const std::optional<Outcome> read = readItem(QStringLiteral("never written"));
    QVERIFY(read);
    QVERIFY(!read->values);
    QVERIFY(read->error);
    QVERIFY(!read->error->isEmpty());
}

void TestKeychain::decode_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("object of strings") << QByteArray(R"({"apiKey":"k"})") << true;
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("number value") << QByteArray(R"({"apiKey":1})") << false;
    QTest::newRow("nested value") << QByteArray(R"({"apiKey":{"k":"v"}})") << false;
    QTest::newRow("array") << QByteArray(R"(["k"])") << false;
    QTest::newRow("bare key text") << QByteArray("fal-123") << false;
    QTest::newRow("deep nesting") << QByteArray(100000, '[') << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void TestKeychain::decode()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QCOMPARE(Keychain::decode(text).has_value(), valid);
    if (valid)
        QCOMPARE(Keychain::decode(Keychain::encode(*Keychain::decode(text))),
                 Keychain::decode(text));
}

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"

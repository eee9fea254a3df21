// A typed service key against a real Secret Service (the test runs in a private keyring).
#include "apikey.h"
#include "keychain.h"
#include "servicekey.h"
#include "userdefaults.h"

#include <QFile>
#include <QTest>

namespace {

const QString service = QString::fromLatin1(ApiKey::keychainService);
const QString account = QString::fromLatin1(ApiKey::keychainAccount);

struct ReadResult
{
    std::optional<QString> key;
    ServiceKeyStore::Kept kept = ServiceKeyStore::Kept::Keychain;
    QString problem;
};

std::optional<ReadResult> readFrom(ServiceKeyStore &store)
{
    std::optional<ReadResult> result;
    store.read([&result](const std::optional<QString> &key, ServiceKeyStore::Kept kept,
                         const QString &problem) {
        result = ReadResult{key, kept, problem};
    });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 15000))
        return std::nullopt;
    return result;
}

// The outer optional is empty when the keychain did not answer, the inner one when it holds
// no item.
using ItemRead = std::optional<std::optional<Keychain::Dictionary>>;

ItemRead keychainItem()
{
    ItemRead result;
    Keychain::read(service, account,
                   [&result](const std::optional<Keychain::Dictionary> &values,
                             const std::optional<QString> &) { result = values; });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 15000))
        return std::nullopt;
    return result;
}

} // namespace

class TestServiceKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SKETCHMIND_KEYRING_SANDBOX"))
            QFAIL("run through tests/with-keyring.sh; it keeps the real keyring out of reach");
    }

    void init() { UserDefaults::removeValue(QString::fromLatin1(ServiceKeyStore::enteredKey)); }

    // Entered once: in the keychain's item, never in the settings file; the next launch reads
    // it back; "Remove key" deletes it.
    void storeReadRemove()
    {
        const QString key = QStringLiteral("fal-typed-4b1d:9f0e");
        {
            ServiceKeyStore store;
            QVERIFY(!store.hasKey());
            std::optional<std::pair<ServiceKeyStore::Kept, QString>> stored;
            store.store(QStringLiteral("  ") + key + QStringLiteral("\n"),
                        [&stored](ServiceKeyStore::Kept kept, const QString &problem) {
                            stored = {kept, problem};
                        });
            QVERIFY(!stored); // never inside the call
            QTRY_VERIFY_WITH_TIMEOUT(stored.has_value(), 15000);
            QCOMPARE(stored->first, ServiceKeyStore::Kept::Keychain);
            QCOMPARE(stored->second, QString());
            QVERIFY(store.hasKey());
            QVERIFY(!store.isSessionOnly());
        }
        QCOMPARE(keychainItem(), ItemRead(Keychain::Dictionary{{"apiKey", key}}));
        QVERIFY(UserDefaults::flush());
        QFile settings(UserDefaults::fileName());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QVERIFY(!settings.readAll().contains(key.toUtf8()));

        ServiceKeyStore nextLaunch;
        QVERIFY(nextLaunch.hasKey());
        const auto read = readFrom(nextLaunch);
        QVERIFY(read);
        QCOMPARE(read->key, std::optional(key));
        QCOMPARE(read->kept, ServiceKeyStore::Kept::Keychain);

        std::optional<QString> removed;
        nextLaunch.remove([&removed](const QString &problem) { removed = problem; });
        QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 15000);
        QCOMPARE(*removed, QString());
        QVERIFY(!nextLaunch.hasKey());
        QCOMPARE(keychainItem(), ItemRead(std::optional<Keychain::Dictionary>()));
        const auto afterRemoval = readFrom(nextLaunch);
        QVERIFY(afterRemoval);
        QCOMPARE(afterRemoval->key, std::nullopt);
        QCOMPARE(afterRemoval->problem, QString());

        // Removing what is not there is no failure.
        removed.reset();
        nextLaunch.remove([&removed](const QString &problem) { removed = problem; });
        QTRY_VERIFY_WITH_TIMEOUT(removed.has_value(), 15000);
        QCOMPARE(*removed, QString());
    }

    // The item taken away behind the application's back: the key is missing, said once.
    void itemGoneFromTheKeychain()
    {
        ServiceKeyStore store;
        bool done = false;
        store.store(QStringLiteral("fal-gone"),
                    [&done](ServiceKeyStore::Kept, const QString &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
        done = false;
        Keychain::remove(service, account,
                         [&done](const std::optional<QString> &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);

        ServiceKeyStore nextLaunch;
        const auto read = readFrom(nextLaunch);
        QVERIFY(read);
        QCOMPARE(read->key, std::nullopt);
        QVERIFY(!read->problem.isEmpty());
    }

    void emptyKeyIsRefused()
    {
        ServiceKeyStore store;
        std::optional<QString> problem;
        store.store(QStringLiteral(" \t\n"),
                    [&problem](ServiceKeyStore::Kept, const QString &p) { problem = p; });
        QTRY_VERIFY_WITH_TIMEOUT(problem.has_value(), 15000);
        QVERIFY(!problem->isEmpty());
        QVERIFY(!store.hasKey());
    }
};

QTEST_GUILESS_MAIN(TestServiceKey)
#include "tst_servicekey.moc"

// Where the pictures come from, over real processes and sockets: the built-in service run as a
// child ($SKETCHMIND_SERVICE), the local service in this process standing in for the hosted
// one, and a real keyring (the test runs in a private one).
#include "apikey.h"
#include "localservice.h"
#include "picturesource.h"
#include "servicekey.h"
#include "userdefaults.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

// The hosted LocalService is started with this key in initTestCase, so a token request with it
// answers 201, and rows of hostedKey expect it back from fetches.
const QString kHostedKey = QStringLiteral("fal-hosted-8d2e:41aa");

// A 50 ms first restart delay lets builtInService see the killed child return well within its 15 s
// waits.
ServiceProcess::Options quick()
{
    ServiceProcess::Options options;
    options.firstRestartDelay = std::chrono::milliseconds(50);
    return options;
}

struct Key
{
    QString text;
    bool sessionOnly = false;
};

// Holds whichever callback ran; both members stay empty if neither ran within the wait, which
// makes the caller's checks fail.
struct Fetched
{
    std::optional<Key> key;
    std::optional<LiveImage::KeyFailure> failure;
};

// Drives the asynchronous fetchKey to an end by spinning the event loop for up to 15 s. A
// completion inside the call and a timeout are both logged as warnings rather than failures.
Fetched fetch(const PictureSource::Connection &connection)
{
    Fetched result;
    bool done = false;
    connection.fetchKey(LiveImage::KeyDone{[&](const QString &key, bool sessionOnly) {
                            result.key = Key{key, sessionOnly};
                            done = true;
                        }},
                        [&](LiveImage::KeyFailure failure) {
                            result.failure = failure;
                            done = true;
                        });
    if (done)
        qWarning("the key fetch completed inside the call");
    if (!QTest::qWaitFor([&] { return done; }, 15000))
        qWarning("no end to the key fetch");
    return result;
}

} // namespace

class TestPictureSource : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;
    // Created in initTestCase and kept for the whole case, so every test function and row talks to
    // the same listening service and port.
    std::unique_ptr<LocalService> m_hosted;
    // Writes to the keyring; init empties it before each test function and row.
    ServiceKeyStore m_keys;

    // The hosted service's deployment: the local service with its record, named in full.
    Deployment hostedDeployment() const
    {
        // The service endpoints come from the local service's port, and the engine choice copies
        // them so it names the deployment's own hosts.
        Deployment deployment = Deployment::localDefaults(m_hosted->port());
        deployment.namesHosts = true;
        deployment.engineChoice.source = EngineChoice::Source::Hosted;
        deployment.engineChoice.tokenBaseUrl = deployment.service.restBase;
        deployment.engineChoice.gatewayDomain = deployment.service.gatewayDomain;
        deployment.engineChoice.realtimeBaseUrl = deployment.service.realtimeBase;
        return deployment;
    }

    int tokenStatus(const ServiceEndpoints &endpoints, const QString &key)
    {
        QNetworkRequest request(endpoints.restBase.resolved(QUrl(QStringLiteral("/tokens/"))));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("authorization", "Key " + key.toUtf8());
        QNetworkReply *reply =
            m_network.post(request, R"({"allowed_apps":["lcm"],"token_expiration":300})");
        QSignalSpy finished(reply, &QNetworkReply::finished);
        if (!finished.wait(10000))
            return -1;
        reply->deleteLater();
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }

    // Stores a key through the store as typed input and waits up to 15 s for its callback; what
    // was kept is not checked.
    void typeKey(const QString &key)
    {
        bool done = false;
        m_keys.store(key, [&done](ServiceKeyStore::Kept, const QString &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    }

private slots:
    void initTestCase()
    {
        // Every test stores and removes keys, so the case refuses to run at all without the
        // sandbox variable.
        if (qEnvironmentVariableIsEmpty("SKETCHMIND_KEYRING_SANDBOX"))
            QFAIL("run through tests/with-keyring.sh; it keeps the real keyring out of reach");
        ServiceOptions options;
        options.key = kHostedKey;
        m_hosted = std::make_unique<LocalService>(options);
        QVERIFY(m_hosted->listen());
    }

    void init()
    {
        // Clearing before each row means a key typed in one row of hostedKey cannot reach the
        // next.
        bool done = false;
        m_keys.remove([&done](const QString &) { done = true; });
        QTRY_VERIFY(done);
    }

    // The built-in service: the session waits until the child listens, then gets its address
    // and its launch key in memory, which the child accepts. A crash brings it back on the same
    // address; another engine restarts it there too.
    void builtInService()
    {
        ApiKey apiKey(Deployment::localDefaults().recordStore);
        PictureSource source(Deployment::localDefaults(), &apiKey, &m_keys, quick());
        QSignalSpy changed(&source, &PictureSource::connectionChanged);
        QSignalSpy back(&source, &PictureSource::builtInBack);
        QStringList lines;
        connect(&source, &PictureSource::builtInPrinted, this,
                [&lines](const QString &line) { lines.append(line); });

        // A default EngineChoice selects the built-in service; connectionChanged fires once at
        // once, without fetchKey, and again when the child listens.
        source.apply(EngineChoice{});
        QCOMPARE(changed.size(), 1);
        QVERIFY(!source.connection().fetchKey); // not listening yet
        QVERIFY(changed.wait(15000));
        const PictureSource::Connection connection = source.connection();
        QVERIFY(connection.fetchKey);
        const quint16 port = source.builtIn().port();
        QCOMPARE(connection.endpoints.restBase,
                 QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
        QCOMPARE(connection.endpoints.realtimeBase,
                 QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        const Fetched fetched = fetch(connection);
        QVERIFY(fetched.key);
        QCOMPARE(fetched.key->text, source.builtIn().key());
        QVERIFY(!fetched.key->sessionOnly);
        // A 201 shows that the child accepts the launch key handed to the session.
        QCOMPARE(tokenStatus(connection.endpoints, fetched.key->text), 201);
        QCOMPARE(source.builtInProblem(), QString());

        // After SIGKILL the source reports Restarting, names it in builtInProblem, emits
        // builtInBack once the child listens again, and the old endpoints with the old key still
        // get 201, so address and key survive the restart.
        QCOMPARE(::kill(pid_t(source.builtIn().processId()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(source.builtIn().state(), ServiceProcess::State::Restarting,
                                  5000);
        QVERIFY(source.builtInProblem().contains(QLatin1String("restarting")));
        QVERIFY(back.wait(15000));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(tokenStatus(connection.endpoints, fetched.key->text), 201);

        EngineChoice engine;
        engine.source = EngineChoice::Source::OwnEngine;
        engine.engine = EngineChoice::Engine::A1111;
        // The test only checks that the new child reports this URL in its listening line.
        engine.engineUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
        // Another engine: the session waits for the new child, then connects again.
        source.apply(engine);
        // Switching engines emits one change at once and one when the new child listens;
        // builtInBack stays at 1 and the port stays the same.
        QCOMPARE(changed.size(), 3);
        QVERIFY(!source.connection().fetchKey);
        QVERIFY(changed.wait(15000));
        QCOMPARE(changed.size(), 4);
        QCOMPARE(back.size(), 1);
        QCOMPARE(source.builtIn().port(), port);
        QCOMPARE(source.connection().endpoints.restBase, connection.endpoints.restBase);
        // Only the last listening line counts, so it must come from the child started for the new
        // engine.
        QVERIFY2(lines.filter(QStringLiteral("listening"))
                     .last()
                     .contains(QLatin1String("A1111-compatible server at http://127.0.0.1:9")),
                 qPrintable(lines.join(u'\n')));
    }

    void hostedKey_data()
    {
        QTest::addColumn<bool>("deploymentNamesHosts");
        QTest::addColumn<bool>("otherHosts");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // empty: no key ("key not found")

        // Rows: a typed key is used for any hosts; the deployment's record key only for its own
        // hosts; a typed key wins over the record; otherwise the fetch fails with NotFound.
        QTest::newRow("typed key") << false << true << kHostedKey << kHostedKey;
        QTest::newRow("the deployment's record, for its own hosts")
            << true << false << "" << kHostedKey;
        QTest::newRow("the deployment's record is not sent to other hosts") << true << true << ""
                                                                            << "";
        QTest::newRow("typed key over the record") << true << false << "fal-typed-over"
                                                   << "fal-typed-over";
        QTest::newRow("no key anywhere") << false << false << ""
                                         << "";
    }

    // The hosted service: its hosts, and the key from where it may come.
    void hostedKey()
    {
        QFETCH(bool, deploymentNamesHosts);
        QFETCH(bool, otherHosts);
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        // The key is stored before the source is built, on top of the store that init emptied.
        if (!typed.isEmpty())
            typeKey(typed);
        Deployment deployment = hostedDeployment();
        deployment.namesHosts = deploymentNamesHosts;
        ApiKey apiKey(deployment.recordStore);
        PictureSource source(deployment, &apiKey, &m_keys, quick());
        QSignalSpy changed(&source, &PictureSource::connectionChanged);
        // Only the engine choice is taken from a fresh deployment, so namesHosts set above does
        // not affect it.
        EngineChoice choice = hostedDeployment().engineChoice;
        if (otherHosts)
            choice.gatewayDomain = QStringLiteral("gateway.example.org");
        source.apply(choice);
        QCOMPARE(changed.size(), 1);
        // A hosted choice never starts the child.
        QCOMPARE(source.builtIn().state(), ServiceProcess::State::Stopped);
        const PictureSource::Connection connection = source.connection();
        QCOMPARE(connection.endpoints.restBase, choice.tokenBaseUrl);
        QCOMPARE(connection.endpoints.gatewayDomain, choice.gatewayDomain);
        const Fetched fetched = fetch(connection);
        if (expected.isEmpty()) {
            // An empty expectation means the fetch must end in NotFound, not in an empty key.
            QCOMPARE(fetched.failure, std::optional(LiveImage::KeyFailure::NotFound));
            return;
        }
        QVERIFY(fetched.key);
        QCOMPARE(fetched.key->text, expected);
        QVERIFY(!fetched.key->sessionOnly);
    }

    // Switching: to the hosted service stops the child; a new key reconnects the hosted
    // session; back to the built-in preview starts a child again.
    void switching()
    {
        ApiKey apiKey(Deployment::localDefaults().recordStore);
        PictureSource source(Deployment::localDefaults(), &apiKey, &m_keys, quick());
        QSignalSpy changed(&source, &PictureSource::connectionChanged);
        source.apply(EngineChoice{});
        // Two changes: the immediate one and the one once the child listens.
        QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 15000);
        const qint64 child = source.builtIn().processId();

        source.apply(hostedDeployment().engineChoice);
        QCOMPARE(changed.size(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(source.builtIn().state(), ServiceProcess::State::Stopped, 5000);
        // Signal 0 only probes the process; a nonzero result means the child's process is gone.
        QTRY_VERIFY(::kill(pid_t(child), 0) != 0);
        // No key is stored yet, since init emptied the store, so the hosted fetch fails.
        QCOMPARE(fetch(source.connection()).failure,
                 std::optional(LiveImage::KeyFailure::NotFound));
        // Applying an equal choice emits no change.
        source.apply(hostedDeployment().engineChoice); // the same again: nothing to do
        QCOMPARE(changed.size(), 3);

        typeKey(kHostedKey);
        // After the store holds a key, telling the source reconnects the hosted session with one
        // change.
        source.hostedKeyChanged();
        QCOMPARE(changed.size(), 4);
        const Fetched fetched = fetch(source.connection());
        QVERIFY(fetched.key);
        QCOMPARE(tokenStatus(source.connection().endpoints, fetched.key->text), 201);

        source.apply(EngineChoice{});
        QCOMPARE(changed.size(), 5);
        QVERIFY(changed.wait(15000));
        QCOMPARE(source.builtIn().state(), ServiceProcess::State::Running);
        // Even with the built-in service active, this still counts as one more connectionChanged.
        source.hostedKeyChanged(); // not used by the built-in service
        QCOMPARE(changed.size(), 6);
    }
};

QTEST_GUILESS_MAIN(TestPictureSource)
#include "tst_picturesource.moc"

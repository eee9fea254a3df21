// The Preferences backend against stand-in engines, the real local service as a hosted
// service, and nothing at all; with a real keyring (the test runs in a private one).
#include "apikey.h"
#include "comfyworkflow.h"
#include "engineprobe.h"
#include "fakeengines.h"
#include "keychain.h"
#include "localservice.h"
#include "preferences.h"
#include "servicekey.h"
#include "userdefaults.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

// Registering EngineChoice lets QVariant::value<EngineChoice>() read the choiceApplied signal's
// argument captured by QSignalSpy.
Q_DECLARE_METATYPE(EngineChoice)

Q_IMPORT_QML_PLUGIN(Sketchmind_UiPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_DrawingPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_StatePlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_SymbolsPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_OnboardingPlugin)

namespace {

// rightKey is the only key m_hosted accepts, because initTestCase gives it that key; otherKey must
// be refused. Several tests check that neither key appears in any message.
const QString rightKey = QStringLiteral("fal-right-5e1f:0c9a");
const QString otherKey = QStringLiteral("fal-wrong-77aa:1234");

// Where each row points the engine field.
enum class Target { ComfyUi, A1111, Nothing, SomethingElse, NotAnAddress };

// Standard output and error of this process, into a file, while it lives.
class CapturedOutput
{
public:
    // Both streams are flushed before redirecting, so output buffered earlier goes to the console
    // and not the file. The original descriptors 1 and 2 are kept in m_out and m_err for
    // restore().
    explicit CapturedOutput(const QString &path) : m_path(path)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_out = ::dup(1);
        m_err = ::dup(2);
        FILE *file = std::fopen(QFile::encodeName(path).constData(), "w");
        ::dup2(fileno(file), 1);
        ::dup2(fileno(file), 2);
        // Closing the FILE closes only its own descriptor; descriptors 1 and 2 still point at the
        // file after dup2.
        std::fclose(file);
    }
    // If take() was never called, the destructor still puts the console streams back.
    ~CapturedOutput() { restore(); }
    // take() restores the console streams first, so everything written is flushed into the file
    // before it is read back. It returns an empty array if the file cannot be opened.
    QByteArray take()
    {
        restore();
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    void restore()
    {
        // Setting m_out back to -1 makes restore() run only once, so take() followed by the
        // destructor does no double close.
        if (m_out < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_out, 1);
        ::dup2(m_err, 2);
        ::close(m_out);
        ::close(m_err);
        m_out = m_err = -1;
    }
    QString m_path;
    int m_out = -1;
    int m_err = -1;
};

} // namespace

// The fixtures are built once in initTestCase and shared by every test function; init() resets the
// settings file and the kept key before each one.
class TestPreferences : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Every Preferences made by make() stores keys through this store, so keys kept by one step
    // are seen by the next until init() removes them.
    ServiceKeyStore m_keys;
    fake::FakeComfyUi m_comfy;
    fake::FakeA1111 m_a1111;
    fake::HttpStandIn m_other; // answers 404 to everything
    // A LocalService that listens locally with rightKey as its key; it plays the hosted service
    // for the hosted rows.
    std::unique_ptr<LocalService> m_hosted;
    QString m_nothing; // a loopback address nobody listens on

    // probeTimeout bounds each engine probe at 3 s, well inside the 15 s that settle() waits.
    std::unique_ptr<Preferences> make(EngineChoice defaults = {}, bool recordProvidesKey = false)
    {
        Preferences::Setup setup;
        setup.defaults = std::move(defaults);
        setup.keys = &m_keys;
        setup.recordProvidesKey = recordProvidesKey;
        setup.applicationId = QStringLiteral("110602490-lcm");
        setup.probeTimeout = std::chrono::milliseconds(3000);
        return std::make_unique<Preferences>(setup);
    }

    // NotAnAddress has a non-HTTP scheme, so it reaches Preferences' scheme check rather than the
    // network.
    QString urlOf(Target target) const
    {
        switch (target) {
        case Target::ComfyUi:
            return m_comfy.baseUrl();
        case Target::A1111:
            return m_a1111.baseUrl();
        case Target::Nothing:
            return m_nothing;
        case Target::SomethingElse:
            return m_other.baseUrl();
        case Target::NotAnAddress:
            return QStringLiteral("ftp://gpu.local:8188");
        }
        return {};
    }

    // Spins the event loop until the backend is idle; it returns false after 15 s, so callers wrap
    // it in QVERIFY to turn a hang into a failure.
    static bool settle(Preferences &preferences)
    {
        return QTest::qWaitFor([&] { return !preferences.isBusy(); }, 15000);
    }

    // The realtime URL swaps "http" for "ws" in the base, so an http base becomes ws and an https
    // base becomes wss.
    EngineChoice hostedAt(const QString &base)
    {
        EngineChoice choice;
        choice.source = EngineChoice::Source::Hosted;
        choice.tokenBaseUrl = QUrl(base);
        choice.realtimeBaseUrl =
            QUrl(QString(base).replace(QStringLiteral("http"), QStringLiteral("ws")));
        return choice;
    }

    // Removal is asynchronous; the callback flips done, and the test waits up to 15 s for it.
    void removeKeptKey()
    {
        bool done = false;
        m_keys.remove([&done](const QString &) { done = true; });
        QTRY_VERIFY_WITH_TIMEOUT(done, 15000);
    }

private slots:
    void initTestCase()
    {
        // The keyring tests refuse to run unless the sandbox variable is set.
        if (qEnvironmentVariableIsEmpty("SKETCHMIND_KEYRING_SANDBOX"))
            QFAIL("run through tests/with-keyring.sh; it keeps the real keyring out of reach");
        QVERIFY(m_dir.isValid());
        m_other.handler = [](const fake::HttpRequest &, fake::Respond respond) {
            respond(404, "no such page", "text/plain");
        };
        // Listening on port 0 lets the system pick a free port. Closing the server again leaves an
        // address where connections are refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        m_nothing = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        closed.close();
        ServiceOptions options;
        options.key = rightKey;
        m_hosted = std::make_unique<LocalService>(options);
        // The service must be listening before any row uses its baseUrl().
        QVERIFY(m_hosted->listen());
    }

    // Runs before each test function, so each starts with no settings file and no kept key.
    // Reloading after the removal makes the in-memory defaults match the deleted file.
    void init()
    {
        UserDefaults::reload();
        QFile::remove(UserDefaults::fileName());
        UserDefaults::reload();
        removeKeptKey();
    }

    void engineTest_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("checkpoint");
        QTest::addColumn<Preferences::Verdict>("verdict");
        QTest::addColumn<QString>("message"); // part of it
        QTest::addColumn<Preferences::Engine>("engine");
        QTest::addColumn<QStringList>("checkpoints");

        const QStringList comfyModels{"sd15.safetensors", "sdxl.safetensors"};
        // ComfyUI rows expect both checkpoints of the comfy fixture to be listed.
        QTest::newRow("ComfyUI") << Target::ComfyUi << "" << Preferences::Verdict::Works
                                 << "ComfyUI answers at" << Preferences::Engine::ComfyUi
                                 << comfyModels;
        QTest::newRow("ComfyUI with the chosen checkpoint")
            << Target::ComfyUi << "sdxl.safetensors" << Preferences::Verdict::Works
            << "2 checkpoint(s)" << Preferences::Engine::ComfyUi << comfyModels;
        // The chosen checkpoint is missing, so the verdict fails; still, the list keeps the chosen
        // name after the ones found.
        QTest::newRow("ComfyUI without the chosen checkpoint")
            << Target::ComfyUi << "flux.safetensors" << Preferences::Verdict::Fails
            << "none named flux.safetensors" << Preferences::Engine::ComfyUi
            << comfyModels + QStringList{"flux.safetensors"};
        QTest::newRow("A1111") << Target::A1111 << "" << Preferences::Verdict::Works
                               << "An A1111-compatible server answers at"
                               << Preferences::Engine::A1111 << QStringList{};
        // Nothing listens at m_nothing, so the connection is refused and the engine stays Unknown.
        QTest::newRow("nothing there")
            << Target::Nothing << "" << Preferences::Verdict::Fails << "Nothing answers at"
            << Preferences::Engine::Unknown << QStringList{};
        QTest::newRow("some other server")
            << Target::SomethingElse << "" << Preferences::Verdict::Fails
            << "neither ComfyUI nor an A1111-compatible server" << Preferences::Engine::Unknown
            << QStringList{};
        QTest::newRow("not an address") << Target::NotAnAddress << "" << Preferences::Verdict::Fails
                                        << "must start with http:// or https://"
                                        << Preferences::Engine::Unknown << QStringList{};
    }

    // "Test connection" with your own engine: what answers, told apart, in plain words.
    void engineTest()
    {
        QFETCH(Target, target);
        QFETCH(QString, checkpoint);
        QFETCH(Preferences::Verdict, verdict);
        QFETCH(QString, message);
        QFETCH(Preferences::Engine, engine);
        QFETCH(QStringList, checkpoints);

        const auto preferences = make();
        preferences->setSource(Preferences::Source::OwnEngine);
        preferences->setEngineUrl(urlOf(target));
        preferences->setCheckpoint(checkpoint);
        // Own-engine tests pass no key.
        preferences->testConnection(QString());
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->verdict(), verdict);
        QVERIFY2(preferences->message().contains(message), qPrintable(preferences->message()));
        QCOMPARE(preferences->engine(), engine);
        QCOMPARE(preferences->checkpoints(), checkpoints);
    }

    void builtInTest_data()
    {
        QTest::addColumn<bool>("works");
        QTest::addColumn<Preferences::Verdict>("verdict");
        QTest::addColumn<QString>("message");
        QTest::newRow("running") << true << Preferences::Verdict::Works << "not an AI model";
        QTest::newRow("restarting") << false << Preferences::Verdict::Fails
                                    << "The built-in service stopped by signal 9; restarting";
    }

    // Here the verdict is read right after testConnection() with no settle(), so for the built-in
    // source the result must be set synchronously from the status given.
    void builtInTest()
    {
        QFETCH(bool, works);
        QFETCH(Preferences::Verdict, verdict);
        QFETCH(QString, message);
        const auto preferences = make();
        // When not working, the row's message doubles as the status text and must come back in the
        // verdict message.
        preferences->setBuiltInStatus(works, works ? QString() : message);
        preferences->testConnection(QString());
        QCOMPARE(preferences->verdict(), verdict);
        QVERIFY2(preferences->message().contains(message), qPrintable(preferences->message()));
    }

    void hostedTest_data()
    {
        QTest::addColumn<QString>("where"); // "service", "nothing", or a URL
        QTest::addColumn<QString>("typedKey");
        QTest::addColumn<bool>("keepRightKey");
        QTest::addColumn<Preferences::Verdict>("verdict");
        QTest::addColumn<QString>("message");

        // Rows whose where is "service" point at m_hosted; "nothing" points at the refused
        // address; any other text is used as the token base itself.
        QTest::newRow("typed key accepted")
            << "service" << rightKey << false << Preferences::Verdict::Works << "accepted the key";
        QTest::newRow("kept key accepted")
            << "service"
            << "" << true << Preferences::Verdict::Works << "accepted the key";
        // Both a typed key and a kept key are present, and the typed one is used, so the refusal
        // shows that the typed key wins.
        QTest::newRow("typed key refused, over the kept one")
            << "service" << otherKey << true << Preferences::Verdict::Fails
            << "refused the key (HTTP 401";
        QTest::newRow("nothing there")
            << "nothing" << rightKey << false << Preferences::Verdict::Fails
            << "Cannot reach the hosted service at 127.0.0.1";
        // With no typed key and none kept, the request is never sent and the user is asked for a
        // key.
        QTest::newRow("no key") << "service"
                                << "" << false << Preferences::Verdict::Fails
                                << "Enter your service key first";
        // A plain-HTTP host off this machine is refused before any key is sent, and the message
        // names the token address field.
        QTest::newRow("key in plain text off this machine")
            << "http://rest.example.com" << rightKey << false << Preferences::Verdict::Fails
            << "Token address:";
    }

    // "Test connection" with the hosted service: a token request with the key.
    void hostedTest()
    {
        QFETCH(QString, where);
        QFETCH(QString, typedKey);
        QFETCH(bool, keepRightKey);
        QFETCH(Preferences::Verdict, verdict);
        QFETCH(QString, message);
        // Storing is asynchronous; the row waits until the store reports back before making the
        // Preferences.
        if (keepRightKey) {
            bool stored = false;
            m_keys.store(rightKey,
                         [&stored](ServiceKeyStore::Kept, const QString &) { stored = true; });
            QTRY_VERIFY_WITH_TIMEOUT(stored, 15000);
        }
        const QString base = where == QLatin1String("service")   ? m_hosted->baseUrl()
                             : where == QLatin1String("nothing") ? m_nothing
                                                                 : where;
        const auto preferences = make(hostedAt(base));
        preferences->testConnection(typedKey);
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->verdict(), verdict);
        QVERIFY2(preferences->message().contains(message), qPrintable(preferences->message()));
        // No verdict message may echo either key, whichever was used.
        QVERIFY(!preferences->message().contains(rightKey));
        QVERIFY(!preferences->message().contains(otherKey));
    }

    void apply_data()
    {
        QTest::addColumn<Target>("target");
        QTest::addColumn<QString>("workflow"); // "", "good" or "bad"
        QTest::addColumn<bool>("testFirst");
        QTest::addColumn<Preferences::Engine>("applied"); // Unknown: refused

        // Apply with no earlier test must probe the address itself to tell which engine is there.
        QTest::newRow("ComfyUI, never tested: told apart on apply")
            << Target::ComfyUi << "" << false << Preferences::Engine::ComfyUi;
        QTest::newRow("A1111, tested first")
            << Target::A1111 << "" << true << Preferences::Engine::A1111;
        QTest::newRow("ComfyUI with a usable workflow")
            << Target::ComfyUi << "good" << true << Preferences::Engine::ComfyUi;
        // The workflow's KSampler nodes are renamed, so the file lacks the sampler node
        // Preferences looks for and apply is refused.
        QTest::newRow("ComfyUI with a workflow lacking its sampler")
            << Target::ComfyUi << "bad" << true << Preferences::Engine::Unknown;
        QTest::newRow("nothing there")
            << Target::Nothing << "" << false << Preferences::Engine::Unknown;
        QTest::newRow("some other server")
            << Target::SomethingElse << "" << false << Preferences::Engine::Unknown;
    }

    // Applied: saved to the settings file and announced; refused: neither.
    void apply()
    {
        QFETCH(Target, target);
        QFETCH(QString, workflow);
        QFETCH(bool, testFirst);
        QFETCH(Preferences::Engine, applied);

        const auto preferences = make();
        QSignalSpy announced(preferences.get(), &Preferences::choiceApplied);
        preferences->setSource(Preferences::Source::OwnEngine);
        preferences->setEngineUrl(urlOf(target));
        // Setting steps and cfg makes the draft differ from the saved choice, which isModified()
        // is checked for before apply.
        preferences->setSteps(8);
        preferences->setCfg(2.5);
        if (!workflow.isEmpty()) {
            // The default workflow graph is iterated node by node; the "bad" variant renames every
            // KSampler node to KSamplerAdvanced.
            nlohmann::json graph = defaultWorkflow({});
            if (workflow == QLatin1String("bad")) {
                for (auto &node : graph) {
                    if (node["class_type"] == "KSampler")
                        node["class_type"] = "KSamplerAdvanced";
                }
            }
            QFile file(m_dir.filePath(QStringLiteral("flow.json")));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray::fromStdString(graph.dump()));
            file.close();
            // The workflow is chosen by local file URL, and workflowFile() reports it back as a
            // plain path.
            preferences->chooseWorkflow(QUrl::fromLocalFile(file.fileName()));
            QCOMPARE(preferences->workflowFile(), file.fileName());
        }
        if (testFirst) {
            preferences->testConnection(QString());
            QVERIFY(settle(*preferences));
        }
        QVERIFY(preferences->isModified());
        preferences->apply(QString());
        QVERIFY(settle(*preferences));
        // Reloading makes EngineChoice::load read what apply() actually wrote to disk, not what is
        // held in memory.
        UserDefaults::reload();
        const EngineChoice stored = EngineChoice::load(EngineChoice{});

        // On a refusal nothing is saved (the stored source stays Preview), nothing is announced,
        // and the draft stays modified so the user's edits are kept.
        if (applied == Preferences::Engine::Unknown) {
            QCOMPARE(preferences->verdict(), Preferences::Verdict::Fails);
            QCOMPARE(announced.size(), 0);
            QCOMPARE(stored.source, EngineChoice::Source::Preview);
            QVERIFY(preferences->isModified());
            return;
        }
        QCOMPARE(preferences->verdict(), Preferences::Verdict::Works);
        QVERIFY2(preferences->message().startsWith(QLatin1String("Pictures now come from")),
                 qPrintable(preferences->message()));
        QCOMPARE(announced.size(), 1);
        // The first argument of the single choiceApplied emission is the choice that was applied.
        const EngineChoice choice = announced.first().first().value<EngineChoice>();
        QCOMPARE(int(choice.engine), int(applied));
        QCOMPARE(choice.engineUrl, QUrl(urlOf(target)));
        // The announced choice, applied() and the saved settings must all agree.
        QVERIFY(choice == preferences->applied());
        QVERIFY(stored == choice);
        QVERIFY(!preferences->isModified());
    }

    // An address edited after a test is told apart again: the kind found at the old address
    // never goes with the new one.
    void editedAddressIsProbedAgain()
    {
        const auto preferences = make();
        preferences->setSource(Preferences::Source::OwnEngine);
        preferences->setEngineUrl(m_comfy.baseUrl());
        preferences->testConnection(QString());
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->engine(), Preferences::Engine::ComfyUi);
        // Changing the address drops the engine kind found at the old one.
        preferences->setEngineUrl(m_a1111.baseUrl());
        QCOMPARE(preferences->engine(), Preferences::Engine::Unknown);
        QSignalSpy announced(preferences.get(), &Preferences::choiceApplied);
        // Apply probes the new address again and finds A1111 there.
        preferences->apply(QString());
        QVERIFY(settle(*preferences));
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().first().value<EngineChoice>().engine,
                 EngineChoice::Engine::A1111);
    }

    // A key typed in lands in the keychain's item, and nowhere else: not in the settings file,
    // not on the console, not in what the window shows. "Remove key" takes it out again.
    void typedKeyGoesToTheKeychainOnly()
    {
        const QString typed = QStringLiteral("fal-typed-only-here-c3d2:aa01");
        // Everything this process prints from here until take() goes to the file, so leaked keys
        // can be searched for.
        CapturedOutput output(m_dir.filePath(QStringLiteral("output.txt")));
        const auto preferences = make(hostedAt(m_hosted->baseUrl()));
        QSignalSpy keyChanged(preferences.get(), &Preferences::hostedKeyChanged);
        QStringList shown;
        // Each message shown with a verdict change is recorded, so every line the window could
        // show is checked for the key.
        connect(preferences.get(), &Preferences::verdictChanged, this,
                [&] { shown.append(preferences->message()); });
        preferences->testConnection(typed);
        QVERIFY(settle(*preferences));
        preferences->apply(typed);
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->verdict(), Preferences::Verdict::Works);
        QVERIFY(preferences->hasKey());
        // The key is kept in the keychain, not held only for this session.
        QVERIFY(!preferences->isKeySessionOnly());
        // Storing the typed key emits hostedKeyChanged exactly once.
        QCOMPARE(keyChanged.size(), 1);
        // Flushing writes the settings file so its text can be searched.
        QVERIFY(UserDefaults::flush());
        // The console is restored before the checks, so assertion failures print normally.
        const QByteArray printed = output.take();

        std::optional<Keychain::Dictionary> item;
        bool read = false;
        // The keychain item is read directly under the same service and account names the app
        // uses; the read is asynchronous.
        Keychain::read(
            QString::fromLatin1(ApiKey::keychainService),
            QString::fromLatin1(ApiKey::keychainAccount),
            [&](const std::optional<Keychain::Dictionary> &values, const std::optional<QString> &) {
                item = values;
                read = true;
            });
        QTRY_VERIFY_WITH_TIMEOUT(read, 15000);
        // The item must hold exactly one entry: the apiKey with the typed value.
        QCOMPARE(item, std::optional(Keychain::Dictionary{{"apiKey", typed}}));
        QFile settings(UserDefaults::fileName());
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QByteArray settingsText = settings.readAll();
        QVERIFY(settingsText.contains("pictureSource=hosted"));
        QVERIFY(!settingsText.contains(typed.toUtf8()));
        QVERIFY2(!printed.contains(typed.toUtf8()), printed.constData());
        for (const QString &line : shown)
            QVERIFY2(!line.contains(typed), qPrintable(line));

        // After removeKey the verdict still reads Works, no key remains, and a second
        // hostedKeyChanged is emitted.
        preferences->removeKey();
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->verdict(), Preferences::Verdict::Works);
        QVERIFY(!preferences->hasKey());
        QCOMPARE(keyChanged.size(), 2);
    }

    void hostedApplyNeedsAKey_data()
    {
        QTest::addColumn<bool>("recordProvidesKey");
        QTest::addColumn<QString>("tokenHost");
        QTest::addColumn<Preferences::Verdict>("verdict");
        QTest::newRow("no key anywhere")
            << false << "https://rest.example.com" << Preferences::Verdict::Fails;
        // The deployment record supplies a key, and the token host matches the deployment's, so
        // apply works with nothing typed.
        QTest::newRow("the deployment's record gives one")
            << true << "https://rest.example.com" << Preferences::Verdict::Works;
        // The deployment's key never goes to hosts typed in here.
        QTest::newRow("the record's key, but other hosts")
            << true << "https://elsewhere.example.org" << Preferences::Verdict::Fails;
    }

    // init() has removed any kept key, so the deployment record is the only place a key could come
    // from.
    void hostedApplyNeedsAKey()
    {
        QFETCH(bool, recordProvidesKey);
        QFETCH(QString, tokenHost);
        QFETCH(Preferences::Verdict, verdict);
        EngineChoice deployment;
        deployment.tokenBaseUrl = QUrl(QStringLiteral("https://rest.example.com"));
        deployment.gatewayDomain = QStringLiteral("gateway.example.com");
        const auto preferences = make(deployment, recordProvidesKey);
        preferences->setSource(Preferences::Source::Hosted);
        preferences->setTokenBaseUrl(tokenHost);
        preferences->apply(QString());
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->verdict(), verdict);
    }

    // The window closed (reverted) while a test runs: the late answer changes nothing.
    void revertDropsTheTestUnderWay()
    {
        const auto preferences = make();
        // The probe is found as a child of Preferences, so the test can wait for its late answer.
        auto *probe = preferences->findChild<EngineProbe *>();
        QVERIFY(probe);
        QSignalSpy answered(probe, &EngineProbe::finished);
        preferences->setSource(Preferences::Source::OwnEngine);
        preferences->setEngineUrl(m_comfy.baseUrl());
        preferences->testConnection(QString());
        // Busy right after testConnection() shows that the probe runs asynchronously and is still
        // under way when revert() is called.
        QVERIFY(preferences->isBusy());
        preferences->revert();
        // The probe is allowed to finish; its answer must then leave the reverted state untouched.
        QVERIFY(answered.wait(10000));
        QCOMPARE(preferences->verdict(), Preferences::Verdict::None);
        QCOMPARE(preferences->source(), Preferences::Source::Preview);
        QCOMPARE(preferences->engine(), Preferences::Engine::Unknown);
        QVERIFY(preferences->checkpoints().isEmpty());
    }

    // The window follows the backend's choice, and a key typed into its field goes to the
    // keychain on Apply and leaves the field.
    void windowShowsEachChoice()
    {
        // The Basic style is set before loading the window.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        const auto preferences = make(hostedAt(m_hosted->baseUrl()));
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The backend reaches the window through its preferences initial property, set before the
        // QML is loaded.
        engine.setInitialProperties(
            {{QStringLiteral("preferences"), QVariant::fromValue(preferences.get())}});
        engine.loadData("import Sketchmind.Ui\nPreferencesWindow {}\n");
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The window's controls are looked up by object name.
        const auto item = [window](const char *name) {
            return window->findChild<QQuickItem *>(QLatin1String(name));
        };
        QVERIFY(item("hostedFields") && item("engineFields") && item("keyField"));
        // A screen reader reading a field alone hears what it is for: the labels beside the
        // fields are separate items.
        for (const char *name : {"engineUrlField", "checkpointBox", "stepsBox", "cfgBox",
                                 "tokenUrlField", "gatewayField", "realtimeUrlField", "keyField"}) {
            // Each named field must expose a non-empty accessible name of its own.
            QAccessibleInterface *field = QAccessible::queryAccessibleInterface(item(name));
            QVERIFY2(field && !field->text(QAccessible::Name).isEmpty(), name);
        }
        QVERIFY(item("hostedFields")->isVisible());
        QVERIFY(!item("engineFields")->isVisible());
        QCOMPARE(item("tokenUrlField")->property("text").toString(), m_hosted->baseUrl());

        preferences->setSource(Preferences::Source::OwnEngine);
        QTRY_VERIFY(item("engineFields")->isVisible());
        QVERIFY(!item("hostedFields")->isVisible());
        // The checkpoint box stays hidden until a probe has found ComfyUI.
        QVERIFY(!item("checkpointBox")->isVisible());
        preferences->setEngineUrl(m_comfy.baseUrl());
        preferences->testConnection(QString());
        QVERIFY(settle(*preferences));
        QTRY_VERIFY(item("checkpointBox")->isVisible());
        // After the probe, the checkpoint box lists 3 entries.
        QCOMPARE(item("checkpointBox")->property("count").toInt(), 3);
        QCOMPARE(item("engineFound")->property("text").toString(), QStringLiteral("ComfyUI"));

        preferences->setSource(Preferences::Source::Hosted);
        QTRY_VERIFY(item("hostedFields")->isVisible());
        // Typed key by key, each address reads as typed (a URL read back from the draft would
        // turn "http://1" into "http://0.0.0.1" mid-way).
        for (const char *name : {"engineUrlField", "tokenUrlField", "realtimeUrlField"}) {
            // The source is switched first, so the field about to be typed into is visible.
            if (QLatin1String(name) == QLatin1String("engineUrlField"))
                preferences->setSource(Preferences::Source::OwnEngine);
            else
                preferences->setSource(Preferences::Source::Hosted);
            QQuickItem *field = item(name);
            QTRY_VERIFY(field->isVisible());
            // The field is cleared and focused, so the keystrokes below land in it.
            field->setProperty("text", QString());
            field->forceActiveFocus();
            // One key click per character, so the address is re-read after every keystroke.
            for (const char c : QByteArrayLiteral("http://127.0.0.1:7998"))
                QTest::keyClick(window, c);
            QCOMPARE(field->property("text").toString(), QStringLiteral("http://127.0.0.1:7998"));
        }
        // The token and realtime fields were just overwritten by typing, so they are pointed back
        // at m_hosted before Apply.
        preferences->setTokenBaseUrl(m_hosted->baseUrl());
        preferences->setRealtimeBaseUrl(
            m_hosted->baseUrl().replace(QLatin1String("http"), QLatin1String("ws")));
        QQuickItem *keyField = item("keyField");
        // The key is put straight into the window's field; Apply must then move it to the
        // keychain.
        keyField->setProperty("text", rightKey);
        // Emitting the button's clicked signal runs the window's Apply action.
        QMetaObject::invokeMethod(item("applyButton"), "clicked");
        QVERIFY(settle(*preferences));
        QCOMPARE(preferences->verdict(), Preferences::Verdict::Works);
        QVERIFY(preferences->hasKey());
        // After Apply the key field is emptied, and the shown message must not contain the key.
        QCOMPARE(keyField->property("text").toString(), QString());
        QVERIFY(!item("preferencesMessage")->property("text").toString().contains(rightKey));
    }
};

// QTEST_MAIN creates the application object the QML window and event loops need, then runs every
// private slot.
QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"

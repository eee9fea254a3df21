// The choice of what makes the pictures: through the settings file and back, over the
// deployment's values, and as the built-in service's arguments.
#include "enginechoice.h"
#include "userdefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Lets `EngineChoice` be a column type in the data-driven tests below.
Q_DECLARE_METATYPE(EngineChoice)

namespace {

// Its checkpoint and workflow path hold commas, spaces, an equals sign and quotes, and the round
// trip and the argument list must keep them unchanged.
EngineChoice comfyUi()
{
    EngineChoice c;
    c.source = EngineChoice::Source::OwnEngine;
    c.engine = EngineChoice::Engine::ComfyUi;
    c.engineUrl = QUrl(QStringLiteral("http://192.168.1.20:8188"));
    c.checkpoint = QStringLiteral("dreamshaper_8, pruned.safetensors");
    c.steps = 6;
    c.cfg = 1.75;
    c.workflowFile = QStringLiteral("/home/me/flows/sketch=\"api\".json");
    return c;
}

// A cfg of 0 sits on the lower bound of the range that `problem()` accepts.
EngineChoice a1111()
{
    EngineChoice c;
    c.source = EngineChoice::Source::OwnEngine;
    c.engine = EngineChoice::Engine::A1111;
    c.engineUrl = QUrl(QStringLiteral("https://forge.example.com/sd"));
    c.steps = 30;
    c.cfg = 0;
    return c;
}

// A hosted choice sets only the token, gateway and realtime addresses and leaves the engine fields
// at their defaults.
EngineChoice hosted()
{
    EngineChoice c;
    c.source = EngineChoice::Source::Hosted;
    c.tokenBaseUrl = QUrl(QStringLiteral("https://rest.example.com"));
    c.gatewayDomain = QStringLiteral("gateway.example.com");
    c.realtimeBaseUrl = QUrl(QStringLiteral("wss://lcm.gateway.example.com"));
    return c;
}

} // namespace

class TestEngineChoice : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

    // Replaces the settings file with raw bytes, as if edited by hand; the second reload makes the
    // next `load` read these bytes.
    void writeRawFile(const QByteArray &content)
    {
        UserDefaults::reload();
        QFile file(UserDefaults::fileName());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        UserDefaults::reload();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        // Before the first QSettings: Qt reads the folder once per process.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    }

    // Each test starts with no stored file, so `load` sees only what that test writes.
    void init()
    {
        UserDefaults::reload();
        QFile::remove(UserDefaults::fileName());
        UserDefaults::reload();
    }

    void nothingStoredGivesTheDefaults()
    {
        // With nothing stored, `load` returns exactly the defaults it is given, whatever they are.
        QVERIFY(EngineChoice::load(hosted()) == hosted());
        QVERIFY(EngineChoice::load(EngineChoice{}) == EngineChoice{});
    }

    // Each row's defaults differ from its choice, so a value that fell back to the defaults
    // instead of being read from the file would fail the comparison.
    void roundTrip_data()
    {
        QTest::addColumn<EngineChoice>("choice");
        QTest::addColumn<EngineChoice>("defaults");
        QTest::newRow("built-in preview over a hosted deployment") << EngineChoice{} << hosted();
        QTest::newRow("ComfyUI") << comfyUi() << EngineChoice{};
        QTest::newRow("A1111 over a ComfyUI deployment") << a1111() << comfyUi();
        QTest::newRow("hosted") << hosted() << comfyUi();
        EngineChoice cleared = hosted();
        cleared.realtimeBaseUrl = QUrl();
        // An empty realtime address must be stored as a value of its own, not replaced by the
        // deployment's address on reading.
        QTest::newRow("hosted, the deployment's realtime address cleared") << cleared << hosted();
    }

    // Through the file itself: written, forgotten, read again.
    void roundTrip()
    {
        QFETCH(EngineChoice, choice);
        QFETCH(EngineChoice, defaults);
        // Save, flush to disk and reload, so that `load` reads the file rather than values held in
        // memory.
        QVERIFY(choice.save());
        QVERIFY(UserDefaults::flush());
        UserDefaults::reload();
        const EngineChoice read = EngineChoice::load(defaults);
        // Fields are compared one by one before `==` so that a failure names the field that
        // differs.
        QCOMPARE(read.source, choice.source);
        QCOMPARE(read.engineUrl, choice.engineUrl);
        QCOMPARE(read.checkpoint, choice.checkpoint);
        QCOMPARE(read.workflowFile, choice.workflowFile);
        QCOMPARE(read.realtimeBaseUrl, choice.realtimeBaseUrl);
        QVERIFY(read == choice);
    }

    void handEditedValues_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<EngineChoice>("expected");
        EngineChoice keepsDefaults = comfyUi();
        // Steps that are not a number, a cfg far out of range and an unparsable URL are each
        // dropped, leaving the `comfyUi()` defaults.
        QTest::newRow("values of the wrong kind keep the defaults")
            << QByteArray("[General]\npictureSource=gpu\nengineSteps=many\nengineCfg=1e9\n"
                          "engineUrl=\"http://[::1\"\n")
            << keepsDefaults;
        // Only whole numbers of steps and finite cfg values are taken.
        QTest::newRow("a fraction of a step and a cfg that is no number")
            << QByteArray("[General]\nengineSteps=12.5\nengineCfg=nan\n") << comfyUi();
        EngineChoice edited = comfyUi();
        edited.steps = 12;
        edited.cfg = 3;
        QTest::newRow("numbers edited by hand")
            << QByteArray("[General]\nengineSteps=12\nengineCfg=3\n") << edited;
        EngineChoice unknown = comfyUi();
        unknown.engine = EngineChoice::Engine::Unknown;
        // An unknown engine kind reads as `Engine::Unknown` instead of falling back to the default
        // engine.
        QTest::newRow("an engine kind nobody knows is not told apart yet")
            << QByteArray("[General]\nengineKind=dalle\n") << unknown;
    }

    void handEditedValues()
    {
        QFETCH(QByteArray, file);
        QFETCH(EngineChoice, expected);
        writeRawFile(file);
        const EngineChoice read = EngineChoice::load(comfyUi());
        QCOMPARE(read.steps, expected.steps);
        QCOMPARE(read.cfg, expected.cfg);
        QVERIFY(read == expected);
    }

    void serviceArguments_data()
    {
        QTest::addColumn<EngineChoice>("choice");
        QTest::addColumn<QStringList>("arguments");
        // The built-in preview and the hosted source pass no arguments; only an own engine does.
        QTest::newRow("preview") << EngineChoice{} << QStringList{};
        QTest::newRow("hosted") << hosted() << QStringList{};
        QTest::newRow("ComfyUI") << comfyUi()
                                 << QStringList{
                                        "--engine",     "comfyui=http://192.168.1.20:8188",
                                        "--steps",      "6",
                                        "--cfg",        "1.75",
                                        "--checkpoint", "dreamshaper_8, pruned.safetensors",
                                        "--workflow",   "/home/me/flows/sketch=\"api\".json"};
        // An empty checkpoint or workflow file drops its flag altogether rather than passing an
        // empty value.
        EngineChoice plain = comfyUi();
        plain.checkpoint.clear();
        plain.workflowFile.clear();
        QTest::newRow("ComfyUI with its defaults")
            << plain
            << QStringList{"--engine", "comfyui=http://192.168.1.20:8188", "--steps", "6", "--cfg",
                           "1.75"};
        // For A1111 the checkpoint is never passed, even when set.
        EngineChoice a = a1111();
        a.checkpoint = QStringLiteral("ignored");
        QTest::newRow("A1111 keeps the model it has loaded")
            << a
            << QStringList{
                   "--engine", "a1111=https://forge.example.com/sd", "--steps", "30", "--cfg", "0"};
    }

    void serviceArguments()
    {
        QFETCH(EngineChoice, choice);
        QFETCH(QStringList, arguments);
        QCOMPARE(choice.serviceArguments(), arguments);
    }

    void problem_data()
    {
        QTest::addColumn<EngineChoice>("choice");
        // The problem text is matched as a substring, so a row names only a telling part of the
        // message.
        QTest::addColumn<QString>("problem"); // part of it; empty: none
        QTest::newRow("preview") << EngineChoice{} << "";
        QTest::newRow("ComfyUI") << comfyUi() << "";
        QTest::newRow("hosted") << hosted() << "";
        EngineChoice c = comfyUi();
        c.engineUrl = QUrl();
        // The rows below change one field at a time from a valid choice, so each row's message
        // comes from that one field.
        QTest::newRow("engine without an address") << c << "Enter the address";
        c.engineUrl = QUrl(QStringLiteral("file:///tmp/x"));
        QTest::newRow("engine address not http") << c << "must start with http://";
        c.engineUrl = QUrl(QStringLiteral("http://me:pw@gpu:8188"));
        QTest::newRow("engine address with a password") << c << "no user name";
        c = comfyUi();
        c.engine = EngineChoice::Engine::Unknown;
        QTest::newRow("engine not told apart") << c << "Test the connection first";
        c = comfyUi();
        c.steps = 0;
        QTest::newRow("no steps") << c << "Steps must be 1 to 10000";
        c = comfyUi();
        c.cfg = qQNaN();
        QTest::newRow("cfg not a number") << c << "CFG must be 0 to 100";
        EngineChoice h = hosted();
        h.tokenBaseUrl = QUrl(QStringLiteral("http://rest.example.com"));
        // A hosted token address over plain http is rejected.
        QTest::newRow("key in plain text off this machine") << h << "Token address:";
        h = hosted();
        h.realtimeBaseUrl = QUrl();
        // A gateway domain of only a space counts as no domain when the realtime address is also
        // empty.
        h.gatewayDomain = QStringLiteral(" ");
        QTest::newRow("nowhere for the socket") << h << "gateway domain or realtime address";
        h = hosted();
        h.tokenBaseUrl = QUrl();
        QTest::newRow("no token address") << h << "token address";
    }

    void problem()
    {
        QFETCH(EngineChoice, choice);
        QFETCH(QString, problem);
        // An empty expected problem means `problem()` must return an empty string, not merely one
        // that contains nothing odd.
        if (problem.isEmpty())
            QCOMPARE(choice.problem(), QString());
        else
            QVERIFY2(choice.problem().contains(problem), qPrintable(choice.problem()));
    }
};

// Needs no GUI application, since only settings and plain values are tested.
QTEST_GUILESS_MAIN(TestEngineChoice)
#include "tst_enginechoice.moc"

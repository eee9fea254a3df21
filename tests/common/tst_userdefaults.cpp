#include "userdefaults.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>
#include <limits>

class TestUserDefaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void fileLivesInConfigFolder();
    void defaultsWhenAbsent();
    void absentDiffersFromStoredFalse();
    void roundTrip_data();
    void roundTrip();
    void strengthClampsAndRefusesNonFinite();
    void handEditedValues_data();
    void handEditedValues();
    void unreadableFileIsNotOverwritten();
    void fileBrokenAfterReadingIsNotOverwritten();
    void readsComeFromMemory();
    void writesAreCoalescedThenReachTheFile();
    void writesKeepKeysOthersAdded();
    void writesFromManyThreadsAllLand();

private:
    // Writes the file and has the store read it again.
    void writeRawFile(const QByteArray &content);
    // Writes the file as another process would: the store does not know.
    void writeFileBehindTheStore(const QByteArray &content);

    QTemporaryDir m_config;
};

void TestUserDefaults::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Before the first QSettings: Qt reads the folder once per process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestUserDefaults::init()
{
    UserDefaults::reload();
    QFile::remove(UserDefaults::fileName());
}

void TestUserDefaults::writeRawFile(const QByteArray &content)
{
    writeFileBehindTheStore(content);
    UserDefaults::reload();
}

void TestUserDefaults::writeFileBehindTheStore(const QByteArray &content)
{
    QFile file(UserDefaults::fileName());
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

void TestUserDefaults::fileLivesInConfigFolder()
{
    QCOMPARE(UserDefaults::fileName(),
             m_config.filePath(QStringLiteral("Sketchmind/Sketchmind.ini")));
    QVERIFY(UserDefaults::setPrompt(QStringLiteral("A cat")));
    QVERIFY(UserDefaults::flush());
    QVERIFY(QFile::exists(UserDefaults::fileName()));
}

void TestUserDefaults::defaultsWhenAbsent()
{
    QCOMPARE(UserDefaults::isOnboarding(), true);
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Moon on a sea"));
    QCOMPARE(UserDefaults::strength(), 0.73);
    QVERIFY(!UserDefaults::boolValue(QStringLiteral("apiKeyIsSaved")));
    QVERIFY(!UserDefaults::value(QStringLiteral("isOnboarding")));
}

void TestUserDefaults::absentDiffersFromStoredFalse()
{
    QVERIFY(UserDefaults::setIsOnboarding(false));
    QCOMPARE(UserDefaults::boolValue(QStringLiteral("isOnboarding")), std::optional<bool>(false));
    QCOMPARE(UserDefaults::isOnboarding(), false);

    QVERIFY(UserDefaults::setApiKeyIsSaved(false));
    QCOMPARE(UserDefaults::boolValue(QStringLiteral("apiKeyIsSaved")), std::optional<bool>(false));

    QVERIFY(UserDefaults::removeValue(QStringLiteral("isOnboarding")));
    QVERIFY(!UserDefaults::boolValue(QStringLiteral("isOnboarding")));
    QCOMPARE(UserDefaults::isOnboarding(), true);
}

void TestUserDefaults::roundTrip_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<double>("strength");

    QTest::newRow("plain") << "A cat in space" << 0.5;
    QTest::newRow("commas and quotes") << "red, green, \"blue\"; 'x'" << 0.1 + 0.2;
    QTest::newRow("looks like INI syntax") << "[General]\nkey=value\n@Variant(x)" << 1.0;
    QTest::newRow("unicode and spaces") << "  Mond über dem Meer 🌙  " << 0.0;
    QTest::newRow("empty") << "" << 1e-9;
}

void TestUserDefaults::roundTrip()
{
    QFETCH(QString, prompt);
    QFETCH(double, strength);

    QVERIFY(UserDefaults::setPrompt(prompt));
    QVERIFY(UserDefaults::setStrength(strength));
    QCOMPARE(UserDefaults::prompt(), prompt);
    // Again through the file.
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), prompt);
    // Bit for bit: the value travels to the service as a 64-bit number.
    QCOMPARE(UserDefaults::strength(), strength);
    QVERIFY(UserDefaults::setIsOnboarding(true));
    QCOMPARE(UserDefaults::boolValue(QStringLiteral("isOnboarding")), std::optional<bool>(true));
}

void TestUserDefaults::strengthClampsAndRefusesNonFinite()
{
    QVERIFY(UserDefaults::setStrength(0.25));
    QVERIFY(!UserDefaults::setStrength(std::numeric_limits<double>::quiet_NaN()));
    QVERIFY(!UserDefaults::setStrength(std::numeric_limits<double>::infinity()));
    QCOMPARE(UserDefaults::strength(), 0.25);
    QVERIFY(UserDefaults::setStrength(1.5));
    QCOMPARE(UserDefaults::strength(), 1.0);
    QVERIFY(UserDefaults::setStrength(-2));
    QCOMPARE(UserDefaults::strength(), 0.0);
}

void TestUserDefaults::handEditedValues_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("isOnboarding");
    QTest::addColumn<double>("strength");
    QTest::addColumn<QString>("prompt");

    QTest::newRow("sensible text") << QByteArray("[General]\nisOnboarding=FALSE\nstrength= 0.4\n"
                                                 "prompt=Sun\n")
                                   << false << 0.4 << "Sun";
    QTest::newRow("wrong kinds read as absent")
        << QByteArray("[General]\nisOnboarding=maybe\nstrength=much\n") << true << 0.73
        << "Moon on a sea";
    QTest::newRow("non-finite strength")
        << QByteArray("[General]\nstrength=nan\n") << true << 0.73 << "Moon on a sea";
    QTest::newRow("out of range strength")
        << QByteArray("[General]\nstrength=7\n") << true << 1.0 << "Moon on a sea";
    QTest::newRow("unquoted list as prompt")
        << QByteArray("[General]\nprompt=red, blue\n") << true << 0.73 << "red, blue";
}

void TestUserDefaults::handEditedValues()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, isOnboarding);
    QFETCH(double, strength);
    QFETCH(QString, prompt);

    writeRawFile(file);
    QCOMPARE(UserDefaults::isOnboarding(), isOnboarding);
    QCOMPARE(UserDefaults::strength(), strength);
    QCOMPARE(UserDefaults::prompt(), prompt);
}

void TestUserDefaults::unreadableFileIsNotOverwritten()
{
    // Not valid INI for Qt: a write now would replace the user's file with one key.
    const QByteArray garbage("[General\nprompt=\"unterminated\n\x01\x02");
    writeRawFile(garbage);
    QVERIFY(!UserDefaults::setApiKeyIsSaved(true));
    QVERIFY(!UserDefaults::boolValue(QStringLiteral("apiKeyIsSaved")));
    UserDefaults::reload();
    QFile file(UserDefaults::fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

void TestUserDefaults::fileBrokenAfterReadingIsNotOverwritten()
{
    QVERIFY(UserDefaults::setPrompt(QStringLiteral("kept in memory")));
    const QByteArray garbage("[General\nprompt=\"unterminated\n");
    writeFileBehindTheStore(garbage);
    QVERIFY(!UserDefaults::flush());
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("kept in memory"));
    QFile file(UserDefaults::fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
    // The change waits for the next write instead of getting lost.
    QVERIFY(file.remove());
    QVERIFY(UserDefaults::flush());
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("kept in memory"));
}

void TestUserDefaults::readsComeFromMemory()
{
    writeRawFile("[General]\nprompt=Sun\n");
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Sun"));
    // Parsed once: an edit behind the store's back is not seen until the next process.
    writeFileBehindTheStore("[General]\nprompt=Rain\n");
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Sun"));
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Rain"));
}

void TestUserDefaults::writesAreCoalescedThenReachTheFile()
{
    const auto stored = [] {
        return QSettings(UserDefaults::fileName(), QSettings::IniFormat)
            .value(QStringLiteral("prompt"));
    };
    // Typing, one write per keystroke: memory follows at once, the file not yet.
    for (const QString &text : {QStringLiteral("O"), QStringLiteral("Ow"), QStringLiteral("Owl")}) {
        QVERIFY(UserDefaults::setPrompt(text));
        QCOMPARE(UserDefaults::prompt(), text);
    }
    QVERIFY(!QFile::exists(UserDefaults::fileName()));
    // Then the one delayed write, from the event loop.
    QTRY_COMPARE_WITH_TIMEOUT(stored(), QVariant(QStringLiteral("Owl")), 10000);
}

void TestUserDefaults::writesKeepKeysOthersAdded()
{
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Moon on a sea"));
    // Another process writes a key after this one read the file.
    writeFileBehindTheStore("[General]\nother=1\n");
    QVERIFY(UserDefaults::setStrength(0.5));
    QVERIFY(UserDefaults::flush());
    const QSettings file(UserDefaults::fileName(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("other")).toInt(), 1);
    QCOMPARE(file.value(QStringLiteral("strength")).toDouble(), 0.5);
}

void TestUserDefaults::writesFromManyThreadsAllLand()
{
    constexpr int threadCount = 4;
    constexpr int writesPerThread = 40;
    QList<QThread *> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.append(QThread::create([t] {
            for (int i = 0; i < writesPerThread; ++i)
                UserDefaults::setValue(QStringLiteral("t%1_%2").arg(t).arg(i), i);
        }));
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(60000));
        delete thread;
    }
    // From memory, then from the file.
    for (int pass = 0; pass < 2; ++pass) {
        for (int t = 0; t < threadCount; ++t)
            for (int i = 0; i < writesPerThread; ++i)
                QCOMPARE(UserDefaults::doubleValue(QStringLiteral("t%1_%2").arg(t).arg(i)),
                         std::optional<double>(i));
        UserDefaults::reload();
    }
}

QTEST_GUILESS_MAIN(TestUserDefaults)
#include "tst_userdefaults.moc"

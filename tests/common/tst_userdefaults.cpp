#include "userdefaults.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unistd.h>

namespace {

// Collects what the process prints on standard output (the console lines) while it lives.
class CapturedOutput
{
public:
    CapturedOutput()
    {
        m_file.open();
        std::fflush(stdout);
        m_saved = dup(STDOUT_FILENO);
        dup2(m_file.handle(), STDOUT_FILENO);
    }
    ~CapturedOutput() { restore(); }
    QStringList lines()
    {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        dup2(m_saved, STDOUT_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

} // namespace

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
    void fileProblem_data();
    void fileProblem();
    void badFileIsKeptAside_data();
    void badFileIsKeptAside();
    void fileBrokenAfterReadingIsKeptAside();
    void failedWriteIsReported();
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
    const QDir folder = QFileInfo(UserDefaults::fileName()).absoluteDir();
    for (const QString &name : folder.entryList({QStringLiteral("*.corrupt-*")}))
        QFile::remove(folder.filePath(name));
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

// What the reader takes is what Qt's INI reader reads without loss, Qt's own files above all;
// what it refuses is named in one line.
void TestUserDefaults::fileProblem_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("problem"); // empty: readable

    QByteArray written;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("written.ini"));
        {
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("prompt"),
                              QStringLiteral("  \"Mond\" über; dem, Meer = 🌙\\ \t\n[x]  "));
            settings.setValue(QStringLiteral("strength"), 0.1 + 0.2);
            settings.setValue(QStringLiteral("isOnboarding"), false);
            settings.setValue(QStringLiteral("window/geometry"), QRect(60, 40, 720, 560));
            settings.setValue(QStringLiteral("tips/DescriptionTip/closed"), true);
            settings.setValue(QStringLiteral("list"), QStringList{"a", "b, c"});
            settings.setValue(QStringLiteral("@odd key; [x]"), QStringLiteral("@at"));
            settings.setValue(QStringLiteral("bytes"), QByteArray("\0\x01\xff", 3));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        written = file.readAll();
    }
    QTest::newRow("what Qt writes") << written << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("byte order mark, CRLF, comments and blanks")
        << QByteArray("\xEF\xBB\xBF; made by hand\r\n\r\n[General]\r\n  prompt = Sun ; warm\r\n")
        << QString();
    QTest::newRow("a value continued on the next line")
        << QByteArray("[General]\nprompt=one \\\ntwo\n") << QString();
    QTest::newRow("quotes closed on their line")
        << QByteArray("[General]\nprompt=\"a = b; c\"\n") << QString();
    QTest::newRow("text that only looks serialized")
        << QByteArray("[General]\na=@@Variant(x)\nb=@Variant(x\nc=\"@Variant(x)\\t\"\n") << QString();

    QTest::newRow("unterminated section")
        << QByteArray("[General\nprompt=Sun\n")
        << QStringLiteral("line 1 opens a section it does not close");
    QTest::newRow("section closed only in a comment")
        << QByteArray("[General]\n[tips ; ]\n")
        << QStringLiteral("line 2 opens a section it does not close");
    QTest::newRow("a line without =")
        << QByteArray("[General]\r\nprompt=Sun\r\njust words\r\n")
        << QStringLiteral("line 3 is neither a section, a comment nor key=value");
    QTest::newRow("= only in a comment")
        << QByteArray("[General]\nkey ; =x\n")
        << QStringLiteral("line 2 is neither a section, a comment nor key=value");
    QTest::newRow("a quote left open") << QByteArray("[General]\nprompt=\"Sun\nstrength=0.5\n")
                                       << QStringLiteral("line 2 leaves a quote open");
    // Qt would hand these to QDataStream, which in Qt 6.4 allocates whatever length they
    // claim: a few bytes of settings cost gigabytes.
    const QString serialized = QStringLiteral("line 2 holds a serialized value");
    QTest::newRow("serialized value")
        << QByteArray("[General]\nv=@Variant(\\0\\0\\0\\n\\xff\\xff\\xff\\xf0)\n")
        << serialized;
    QTest::newRow("serialized value, its @ escaped")
        << QByteArray("[x]\nv=\\x40Variant(\\0) \n") << serialized;
    QTest::newRow("serialized value, quoted") << QByteArray("[x]\nv=\"@DateTime(1)\"\n")
                                              << serialized;
    QTest::newRow("serialized value in a list") << QByteArray("[x]\nv=a, @Variant(1)\n")
                                                << serialized;
    QTest::newRow("not UTF-8") << QByteArray("[General]\nprompt=\xC3\x28\n")
                               << QStringLiteral("it is not UTF-8 text");
    QTest::newRow("a NUL byte") << QByteArray("[General]\nprompt=S\0un\n", 21)
                                << QStringLiteral("it holds control characters");
    QTest::newRow("random bytes") << randomBytes(64 * 1024)
                                  << QStringLiteral("it is not UTF-8 text");
    QTest::newRow("too large") << QByteArray(UserDefaults::maxFileBytes + 1, '\n')
                               << QStringLiteral("it is larger than 1048576 bytes");
}

void TestUserDefaults::fileProblem()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, problem);
    QCOMPARE(UserDefaults::fileProblem(bytes).value_or(QString()), problem);
    if (!problem.isEmpty())
        return;
    // Qt reads what is taken without complaint (but for a byte order mark, which Qt 6.4
    // reports as a FormatError and reads all the same).
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes);
    file.close();
    QSettings settings(file.fileName(), QSettings::IniFormat);
    (void)settings.allKeys();
    QCOMPARE(settings.status(), QSettings::NoError);
}

// Kept aside with one line, the defaults in use, and the next write lands.
void TestUserDefaults::badFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("size"); // of a sparse file instead, when not 0
    QTest::addColumn<QString>("problem");

    QTest::newRow("unterminated section")
        << QByteArray("[General\nprompt=Sun\n") << qint64(0)
        << QStringLiteral("line 1 opens a section it does not close");
    QTest::newRow("64 KB of random bytes")
        << randomBytes(64 * 1024) << qint64(0) << QStringLiteral("it is not UTF-8 text");
    QTest::newRow("140 MB") << QByteArray() << qint64(140) * 1000 * 1000
                            << QStringLiteral("it is larger than 1048576 bytes");
}

void TestUserDefaults::badFileIsKeptAside()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, size);
    QFETCH(QString, problem);

    const QString path = UserDefaults::fileName();
    QFile file(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (size > 0)
        QVERIFY(file.resize(size)); // sparse: costs no disk, and is never read
    else
        file.write(content);
    file.close();

    CapturedOutput output;
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Moon on a sea"));
    QCOMPARE(UserDefaults::isOnboarding(), true);
    const QStringList lines = output.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("The settings file cannot be read (") + problem +
                                 QStringLiteral("): kept it as ") + path +
                                 QStringLiteral(".corrupt-")),
             qPrintable(lines[0]));

    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({QFileInfo(path).fileName() + ".corrupt-*"});
    QCOMPARE(aside.size(), 1);
    QFile kept(QFileInfo(path).absolutePath() + QLatin1Char('/') + aside[0]);
    QCOMPARE(kept.size(), size > 0 ? size : content.size());
    if (size == 0) {
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), content);
    }
    QVERIFY(kept.remove());

    QVERIFY(UserDefaults::setPrompt(QStringLiteral("Rain")));
    QVERIFY(UserDefaults::flush());
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Rain"));
}

void TestUserDefaults::fileBrokenAfterReadingIsKeptAside()
{
    QVERIFY(UserDefaults::setStrength(0.25));
    QVERIFY(UserDefaults::flush());
    QVERIFY(UserDefaults::setPrompt(QStringLiteral("kept in memory")));
    const QByteArray garbage("[General\nprompt=\"unterminated\n");
    writeFileBehindTheStore(garbage);
    QVERIFY(UserDefaults::flush());
    const QString folder = QFileInfo(UserDefaults::fileName()).absolutePath();
    const QStringList aside = QDir(folder).entryList({QStringLiteral("*.corrupt-*")});
    QCOMPARE(aside.size(), 1);
    QFile kept(folder + QLatin1Char('/') + aside[0]);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), garbage);
    QVERIFY(kept.remove());
    // Everything this process holds is in the new file, not only the last change.
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("kept in memory"));
    QCOMPARE(UserDefaults::strength(), 0.25);
}

// A write that fails says why, once per attempt, to the console and to the screen; the change
// waits in memory for the next write.
void TestUserDefaults::failedWriteIsReported()
{
    QSignalSpy failed(UserDefaults::notifier(), &SettingsNotifier::writeFailed);
    QVERIFY(QDir().mkpath(UserDefaults::fileName())); // a folder where the file should be
    QVERIFY(UserDefaults::setPrompt(QStringLiteral("Owl")));
    CapturedOutput output;
    QVERIFY(!UserDefaults::flush());
    const QStringList lines = output.lines();
    const QString line = QStringLiteral("Error saving settings to ") + UserDefaults::fileName() +
                         QStringLiteral(": a folder is in its place");
    QCOMPARE(lines, QStringList{line});
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), line);
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Owl"));

    QVERIFY(QDir(UserDefaults::fileName()).removeRecursively());
    QVERIFY(UserDefaults::flush());
    QCOMPARE(failed.size(), 1);
    UserDefaults::reload();
    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Owl"));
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

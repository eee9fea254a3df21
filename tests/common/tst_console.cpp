#include "console.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

// The console as a program sees it: a child process prints a few lines through the categories
// and Qt's own logging, under the logging rules of each row; what reaches standard output and
// standard error is checked.
class TestConsole : public QObject
{
    Q_OBJECT

    struct Output
    {
        QStringList out;
        QStringList err;
    };
    static Output runChild(const QString &rules)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!rules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        if (!child.waitForFinished(20000))
            return {};
        const auto lines = [](const QByteArray &bytes) {
            return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
        };
        return {lines(child.readAllStandardOutput()), lines(child.readAllStandardError())};
    }

private slots:
    void linesFollowTheRules_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QStringList>("expected");

        const QString error = QStringLiteral("Error saving drawing: the disk is full");
        const QString event = QStringLiteral("Save finished!");
        const QString chatter = QStringLiteral("Drawing saved successfully to file:///x");
        const QString tidied = QStringLiteral("A reason a server gave on two lines");
        QTest::newRow("defaults: errors and events, no chatter")
            << QString() << QStringList{error, event, tidied};
        QTest::newRow("debug of one layer turned on")
            << QStringLiteral("sketchmind.drawing.debug=true")
            << QStringList{error, event, chatter, tidied};
        QTest::newRow("only errors")
            << QStringLiteral("sketchmind.*.info=false") << QStringList{error, tidied};
        QTest::newRow("one layer silenced")
            << QStringLiteral("sketchmind.drawing=false") << QStringList{event, tidied};
        QTest::newRow("everything off") << QStringLiteral("sketchmind.*=false") << QStringList{};
    }
    void linesFollowTheRules()
    {
        QFETCH(QString, rules);
        QFETCH(QStringList, expected);
        const Output output = runChild(rules);
        QCOMPARE(output.out, expected);
        // Qt's own messages keep Qt's handler: on standard error, in Qt's format.
        QCOMPARE(output.err, QStringList{QStringLiteral("qt.test.other: not ours")});
    }

    void onlyOurCategoriesAreTaken_data()
    {
        QTest::addColumn<QByteArray>("category");
        QTest::addColumn<bool>("ours");
        QTest::newRow("a layer") << QByteArray("sketchmind.history") << true;
        QTest::newRow("Qt's") << QByteArray("qt.qpa.xcb") << false;
        QTest::newRow("the default category") << QByteArray("default") << false;
        QTest::newRow("a look-alike") << QByteArray("sketchmindish.ui") << false;
    }
    void onlyOurCategoriesAreTaken()
    {
        QFETCH(QByteArray, category);
        QFETCH(bool, ours);
        const QMessageLogContext context(nullptr, 0, nullptr, category.constData());
        const std::optional<QString> line =
            consoleLineFor(context, QStringLiteral("two\nlines\tand a tab"));
        QCOMPARE(line.has_value(), ours);
        if (ours)
            QCOMPARE(*line, QStringLiteral("two lines and a tab"));
    }
};

namespace {
Q_LOGGING_CATEGORY(lcOther, "qt.test.other")

int runChild()
{
    printConsoleLine(lcDrawing, ConsoleLevel::Error,
                     QStringLiteral("Error saving drawing: the disk is full"));
    printConsoleLine(lcUi, ConsoleLevel::Info, QStringLiteral("Save finished!"));
    printConsoleLine(lcDrawing, ConsoleLevel::Debug,
                     QStringLiteral("Drawing saved successfully to file:///x"));
    qCWarning(lcOther) << "not ours";
    consolePrinter(lcGeneration)(QStringLiteral("A reason a server gave\non two lines"));
    return 0;
}
} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && qstrcmp(argv[1], "--child") == 0) {
        QCoreApplication app(argc, argv);
        return runChild();
    }
    QCoreApplication app(argc, argv);
    TestConsole test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_console.moc"

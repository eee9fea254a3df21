#include "localservice.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// sketchmind-render, run as a user runs it, against the local service in this process.
class TestRender : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<LocalService> m_service;

    QString writeDeployment()
    {
        const QString path = m_dir.filePath(QStringLiteral("deployment.json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        const QString base = m_service->baseUrl();
        file.write(QStringLiteral(R"({"token_base_url":"%1","realtime_base_url":"%2",
            "record_store":{"base_url":"%1"}})")
                       .arg(base, QString(base).replace("http:", "ws:"))
                       .toUtf8());
        return path;
    }

    struct Run
    {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run run(const QStringList &arguments)
    {
        QProcess process;
        process.setProgram(qEnvironmentVariable("SKETCHMIND_RENDER"));
        process.setArguments(arguments);
        process.start();
        // The service answers from this thread's event loop while the tool runs.
        if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30000))
            process.kill();
        return {process.exitCode(), process.readAllStandardOutput(),
                process.readAllStandardError()};
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariable("SKETCHMIND_RENDER").isEmpty())
            QSKIP("SKETCHMIND_RENDER is not set");
        if (!qEnvironmentVariableIsSet("SKETCHMIND_KEYRING_SANDBOX"))
            QSKIP("needs the private keyring session of tests/with-keyring.sh");
        QImage sketch(128, 128, QImage::Format_ARGB32);
        sketch.fill(Qt::transparent);
        for (int i = 20; i < 108; ++i) {
            sketch.setPixel(i, 20, qRgb(0, 0, 0));
            sketch.setPixel(i, 107, qRgb(0, 0, 0));
            sketch.setPixel(20, i, qRgb(0, 0, 0));
            sketch.setPixel(107, i, qRgb(0, 0, 0));
        }
        QVERIFY(sketch.save(m_dir.filePath(QStringLiteral("sketch.png"))));
        QVERIFY(sketch.save(m_dir.filePath(QStringLiteral("sketch.jpg")), "JPG", 100));
        QFile notImage(m_dir.filePath(QStringLiteral("notes.png")));
        QVERIFY(notImage.open(QIODevice::WriteOnly));
        notImage.write("this is not a picture");
    }
    void init()
    {
        m_service = std::make_unique<LocalService>(ServiceOptions{});
        QVERIFY(m_service->listen());
    }
    void cleanup() { m_service.reset(); }

    void renders_data()
    {
        QTest::addColumn<QString>("sketch");
        QTest::addColumn<QString>("output");
        QTest::newRow("PNG sketch to PNG") << "sketch.png"
                                           << "out.png";
        QTest::newRow("JPEG sketch to JPEG") << "sketch.jpg"
                                             << "out.jpg";
    }
    void renders()
    {
        QFETCH(QString, sketch);
        QFETCH(QString, output);
        const QString out = m_dir.filePath(output);
        const Run result = run({m_dir.filePath(sketch), QStringLiteral("--prompt"),
                                QStringLiteral("Moon on a sea"), QStringLiteral("--strength"),
                                QStringLiteral("0.5"), QStringLiteral("-o"), out,
                                QStringLiteral("--deployment"), writeDeployment()});
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QCOMPARE(QImage(out).size(), QSize(128, 128));
        QVERIFY(!result.out.contains("local-dev-key"));
        QCOMPARE(m_service->requestsAnswered(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments"); // {sketch} replaced by the sketch path
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing sketch")
            << QStringList{"nope.png", "--prompt", "x", "-o", "o.png"} << 1 << "cannot read";
        QTest::newRow("not a picture")
            << QStringList{"notes.png", "--prompt", "x", "-o", "o.png"} << 1 << "cannot read";
        QTest::newRow("strength out of range")
            << QStringList{"sketch.png", "--prompt", "x", "--strength", "2", "-o", "o.png"} << 2
            << "--strength";
        QTest::newRow("no output") << QStringList{"sketch.png", "--prompt", "x"} << 2 << "-o";
        QTest::newRow("wrong service key")
            << QStringList{"sketch.png", "--prompt", "x", "-o", "o.png", "wrong-key"} << 1 << "401";
        QTest::newRow("record missing")
            << QStringList{"sketch.png", "--prompt", "x", "-o", "o.png", "no-record"} << 1
            << "Error fetching API Key";
    }
    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        if (arguments.last() == QLatin1String("wrong-key")) {
            arguments.removeLast();
            m_service->options().recordKeyValue = nlohmann::json("not-the-key");
        } else if (arguments.last() == QLatin1String("no-record")) {
            arguments.removeLast();
            m_service->options().recordName = QStringLiteral("someone-else");
        }
        arguments[0] = m_dir.filePath(arguments[0]);
        for (QString &argument : arguments) {
            if (argument.endsWith(QLatin1String("o.png")))
                argument = m_dir.filePath(argument);
        }
        arguments << QStringLiteral("--deployment") << writeDeployment()
                  << QStringLiteral("--timeout") << QStringLiteral("20");
        const Run result = run(arguments);
        QCOMPARE(result.exitCode, exitCode);
        const QList<QByteArray> lines = result.err.trimmed().split('\n');
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(message.toUtf8()), lines.first().constData());
        QVERIFY(!result.err.contains("not-the-key"));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("o.png"))));
    }
};

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"

#include "hostilepictures.h"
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

    // Pictures no one may decode from outside bytes: SVG reaches fonts (an abort without a
    // GUI application) and local files; TIFF is one more plugin.
    static QByteArray svgText()
    {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\">"
               "<text x=\"4\" y=\"30\">Moon</text></svg>";
    }
    static QByteArray svgImage(const QString &path)
    {
        return "<svg xmlns=\"http://www.w3.org/2000/svg\" "
               "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"128\" height=\"128\">"
               "<image xlink:href=\"" +
               path.toUtf8() + "\" width=\"128\" height=\"128\"/></svg>";
    }
    static QByteArray tiff() { return QByteArray("II*\0\x08\0\0\0\0\0\0\0", 12); }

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
        const auto write = [this](const char *name, const QByteArray &bytes) {
            QFile file(m_dir.filePath(QString::fromLatin1(name)));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(write("notes.png", "this is not a picture"));
        QVERIFY(write("bomb.jpg", hostile::scanBomb(1024, 3000)));
        QVERIFY(write("sketch.svg", svgText()));
        QVERIFY(write("sketch.tiff", tiff()));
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
        QTest::addColumn<QByteArray>("answer");     // the service's picture; empty: its own
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing sketch") << QStringList{"nope.png", "--prompt", "x", "-o", "o.png"}
                                        << QByteArray() << 1 << "cannot read";
        QTest::newRow("not a picture") << QStringList{"notes.png", "--prompt", "x", "-o", "o.png"}
                                       << QByteArray() << 1 << "cannot read";
        QTest::newRow("SVG sketch") << QStringList{"sketch.svg", "--prompt", "x", "-o", "o.png"}
                                    << QByteArray() << 1 << "not a JPEG or PNG picture";
        QTest::newRow("TIFF sketch") << QStringList{"sketch.tiff", "--prompt", "x", "-o", "o.png"}
                                     << QByteArray() << 1 << "not a JPEG or PNG picture";
        QTest::newRow("strength out of range")
            << QStringList{"sketch.png", "--prompt", "x", "--strength", "2", "-o", "o.png"}
            << QByteArray() << 2 << "--strength";
        QTest::newRow("no output")
            << QStringList{"sketch.png", "--prompt", "x"} << QByteArray() << 2 << "-o";
        QTest::newRow("wrong service key")
            << QStringList{"sketch.png", "--prompt", "x", "-o", "o.png", "wrong-key"}
            << QByteArray() << 1 << "401";
        QTest::newRow("record missing")
            << QStringList{"sketch.png", "--prompt", "x", "-o", "o.png", "no-record"}
            << QByteArray() << 1 << "Error fetching API Key";
        const QStringList toPng{"sketch.png", "--prompt", "x", "-o", "o.png"};
        const QStringList toJpeg{"sketch.png", "--prompt", "x", "-o", "o.jpg"};
        QTest::newRow("SVG picture with text") << toPng << svgText() << 1 << "not a picture";
        QTest::newRow("SVG picture with a local image")
            << toJpeg << svgImage(m_dir.filePath(QStringLiteral("sketch.png"))) << 1
            << "not a picture";
        QTest::newRow("TIFF picture") << toPng << tiff() << 1 << "not a picture";
        QTest::newRow("no picture to .jpg")
            << toJpeg << QByteArray("<html>busy</html>") << 1 << "not a picture";
        QTest::newRow("no picture to .png")
            << toPng << QByteArray("<html>busy</html>") << 1 << "not a picture";
        QTest::newRow("scan bomb sketch")
            << QStringList{"bomb.jpg", "--prompt", "x", "-o", "o.png"} << QByteArray() << 1
            << "the picture has more than 100 scans";
        // Each within the budget of the decoder, refused before a pixel is decoded or after
        // at most 100 scans: one line, nothing written, whatever the output's format.
        QTest::newRow("scan bomb picture to .jpg")
            << toJpeg << hostile::scanBomb(1024, 3000) << 1
            << "not a picture: the picture has more than 100 scans";
        QTest::newRow("scan bomb picture to .png")
            << toPng << hostile::scanBomb(2048, 20000) << 1
            << "not a picture: the picture has more than 100 scans";
        QTest::newRow("picture declaring 65500²")
            << toJpeg << hostile::jpegDeclaring(65500, 65500) << 1
            << "not a picture: the picture is larger than 8192 pixels a side";
        QTest::newRow("inflating PNG")
            << toPng << hostile::pngDeclaring(8000, 8000) << 1
            << "not a picture: the picture's 8000 × 8000 pixels need more than";
        QTest::newRow("truncated JPEG picture")
            << QStringList{"sketch.png", "--prompt", "x", "-o", "o.webp"}
            << hostile::encoded(hostile::bands(256, 256), "jpeg", true).chopped(500) << 1
            << "not a picture: the picture is truncated";
        QTest::newRow("no picture to .webp")
            << QStringList{"sketch.png", "--prompt", "x", "-o", "o.webp"}
            << QByteArray("<html>busy</html>") << 1 << "not a picture";
    }
    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, answer);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        if (arguments.last() == QLatin1String("wrong-key")) {
            arguments.removeLast();
            m_service->options().recordKeyValue = nlohmann::json("not-the-key");
        } else if (arguments.last() == QLatin1String("no-record")) {
            arguments.removeLast();
            m_service->options().recordName = QStringLiteral("someone-else");
        }
        if (!answer.isEmpty())
            m_service->options().answerPicture = answer;
        arguments[0] = m_dir.filePath(arguments[0]);
        const QStringList outputs{QStringLiteral("o.png"), QStringLiteral("o.jpg"),
                                  QStringLiteral("o.webp")};
        for (QString &argument : arguments) {
            if (outputs.contains(argument))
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
        for (const QString &output : outputs)
            QVERIFY2(!QFile::exists(m_dir.filePath(output)), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestRender)
#include "tst_render.moc"

/*
 * Installs the build tree into a temporary prefix once, in initTestCase, and then checks what
 * landed there. Every later test finds its files through installed(), so they all depend on that
 * install having succeeded. run() is the single way any program is started here, whether an
 * installed executable, groff, desktop-file-validate or appstreamcli, and it returns the exit code
 * with both output streams. The program and icon tests are data-driven: one row per executable
 * with its man page, and one row per hicolor pixel size.
 */
#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// What `cmake --install` puts on a machine: the three programs with their --help, --version
// and man pages, the desktop entry, the software centre's description and the icon in every
// hicolor size, each checked with the desktop's own validators.
class TestInstallation : public QObject
{
    Q_OBJECT

    QTemporaryDir m_prefix;

    // Outcome of one child run: exitCode stays -1 when the child times out, fails to start or does
    // not exit normally, and on a timeout both texts are empty too.
    struct Run
    {
        int exitCode = -1;
        QString out;
        QString err;
    };
    static Run run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // --help and --version need no display.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Only this child gets the trimmed copy of the environment; the test process keeps its own
        // variables.
        process.setProcessEnvironment(env);
        process.start(program, arguments);
        // waitForFinished also returns false when the program cannot be started, so a missing or
        // hung program yields the default Run, and the callers' comparisons with 0 fail instead of
        // blocking past 60 s.
        if (!process.waitForFinished(60000))
            return {};
        // A crash maps to -1 rather than whatever exitCode() holds, so only a normal exit with
        // status 0 passes the callers' checks.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
    // Resolves a path relative to the install prefix, e.g. "bin/sketchmind" becomes <temporary
    // dir>/bin/sketchmind.
    QString installed(const QString &path) const { return m_prefix.filePath(path); }

private slots:
    void initTestCase()
    {
        // QTemporaryDir removes the prefix and everything installed into it when the test object
        // is destroyed.
        QVERIFY(m_prefix.isValid());
        // CMAKE_COMMAND_PATH and BUILD_DIR are compile-time definitions; --prefix redirects the
        // whole install away from the system prefix.
        const Run install = run(QStringLiteral(CMAKE_COMMAND_PATH),
                                {QStringLiteral("--install"), QStringLiteral(BUILD_DIR),
                                 QStringLiteral("--prefix"), m_prefix.path()});
        // The failure message carries cmake's combined output; if this fails, the other tests
        // would only report missing files.
        QVERIFY2(install.exitCode == 0, qPrintable(install.out + install.err));
    }

    void programs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("manPage");
        // Each row pairs an executable under bin/ with its section-1 man page.
        QTest::newRow("the application") << "sketchmind"
                                         << "share/man/man1/sketchmind.1";
        QTest::newRow("the local service") << "sketchmind-service"
                                           << "share/man/man1/sketchmind-service.1";
        QTest::newRow("the renderer") << "sketchmind-render"
                                      << "share/man/man1/sketchmind-render.1";
    }
    void programs()
    {
        QFETCH(QString, name);
        QFETCH(QString, manPage);
        const QString program = installed(QStringLiteral("bin/") + name);
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));

        const Run version = run(program, {QStringLiteral("--version")});
        QCOMPARE(version.exitCode, 0);
        // The trimmed output must be exactly the program name, one space, and SKETCHMIND_VERSION,
        // with nothing else on the line.
        QCOMPARE(version.out.trimmed(),
                 name + QLatin1Char(' ') + QStringLiteral(SKETCHMIND_VERSION));

        const Run help = run(program, {QStringLiteral("--help")});
        QCOMPARE(help.exitCode, 0);
        QVERIFY2(help.out.startsWith(QStringLiteral("Usage: ")), qPrintable(help.out + help.err));

        // The man page is well-formed and describes every option --help lists.
        QFile page(installed(manPage));
        QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
        const QString troff = QString::fromUtf8(page.readAll());
        // The page must carry the same version string that --version prints.
        QVERIFY(troff.contains(QStringLiteral(SKETCHMIND_VERSION)));
        // groff is optional: without it the lint is skipped and only the content checks below run.
        const QString groff = QStandardPaths::findExecutable(QStringLiteral("groff"));
        if (!groff.isEmpty()) {
            // -man selects the man macros, -ww turns on all warnings and -z discards the formatted
            // output, so any warning lands on stderr and fails the empty-string comparison.
            const Run lint = run(groff, {QStringLiteral("-man"), QStringLiteral("-ww"),
                                         QStringLiteral("-z"), page.fileName()});
            QCOMPARE(lint.exitCode, 0);
            QCOMPARE(lint.err, QString());
        }
        // Matches a long option at the start of a line or after a space or comma, e.g. "  -v,
        // --version" captures "version"; at least two characters after the dashes are needed.
        // Being static, it is compiled once for all rows.
        static const QRegularExpression option(QStringLiteral("(?:^|[ ,])--([a-z][a-z0-9-]+)"),
                                               QRegularExpression::MultilineOption);
        QStringList options;
        for (const QRegularExpressionMatch &match : option.globalMatch(help.out))
            options.append(match.captured(1));
        // Guards against the pattern silently finding nothing, which would make the loop below
        // pass vacuously.
        QVERIFY(options.contains(QStringLiteral("version")));
        for (const QString &longOption : std::as_const(options)) {
            // In troff a literal hyphen is written \-, so an option such as foo-bar must appear as
            // \-\-foo\-bar; the copy is needed because replace() changes the string in place.
            const QString spelled =
                QStringLiteral("\\-\\-") + QString(longOption).replace(u'-', QStringLiteral("\\-"));
            QVERIFY2(troff.contains(spelled),
                     qPrintable(QStringLiteral("--%1 is not in %2").arg(longOption, manPage)));
        }
    }

    void desktopEntryAndDescription()
    {
        const QString id = QStringLiteral(SKETCHMIND_APP_ID);
        const QString desktop =
            installed(QStringLiteral("share/applications/") + id + QStringLiteral(".desktop"));
        const Run entry = run(QStringLiteral("desktop-file-validate"), {desktop});
        QVERIFY2(entry.exitCode == 0, qPrintable(entry.out + entry.err));
        // Any output at all, even a hint, fails here; the exit code alone would accept warnings.
        QCOMPARE(entry.out + entry.err, QString());

        QVERIFY(QFileInfo::exists(
            installed(QStringLiteral("share/metainfo/") + id + QStringLiteral(".metainfo.xml"))));
        // The whole tree: the description, the entry it launches and the icon it names.
        const Run tree =
            run(QStringLiteral("appstreamcli"),
                {QStringLiteral("validate-tree"), QStringLiteral("--no-net"), m_prefix.path()});
        QVERIFY2(tree.exitCode == 0, qPrintable(tree.out + tree.err));
    }

    void iconInEverySize_data()
    {
        QTest::addColumn<int>("size");
        for (const int size : {16, 22, 24, 32, 48, 64, 96, 128, 256, 512})
            QTest::addRow("%d px", size) << size;
    }
    void iconInEverySize()
    {
        QFETCH(int, size);
        const QString path = installed(QStringLiteral("share/icons/hicolor/%1x%1/apps/%2.png")
                                           .arg(size)
                                           .arg(QStringLiteral(SKETCHMIND_APP_ID)));
        // The format is forced to PNG, so a file of another type fails to read instead of being
        // decoded.
        QImageReader reader(path, "png");
        const QImage icon = reader.read();
        QVERIFY2(!icon.isNull(), qPrintable(path + QStringLiteral(": ") + reader.errorString()));
        // The image must be exactly the size its directory names, e.g. 48x48 under hicolor/48x48.
        QCOMPARE(icon.size(), QSize(size, size));
        // Drawn, not blank: some pixels are opaque.
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                opaque += qAlpha(icon.pixel(x, y)) > 200 ? 1 : 0;
        // More than a quarter of the pixels need alpha above 200: for 16 px that is more than 64
        // of 256.
        QVERIFY(opaque > size * size / 4);
    }
};

// Runs under a non-GUI application object, which is enough for QProcess and QImageReader.
QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"

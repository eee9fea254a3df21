#include "tips.h"
#include "userdefaults.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString descriptionTip = QStringLiteral("DescriptionTip");
const QString strengthTip = QStringLiteral("StrengthTip");
const QString show = QStringLiteral("+show");

} // namespace

class TestTips : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void texts_data();
    void texts();
    void nothingShowsBeforeConfigure();
    void configureTwiceFails();
    void bothTipsEligibleOnceConfigured();
    void closingPersistsAcrossRestarts();
    void closeOnlyTouchesItsOwnKey();
    void strengthTipRule();
    void oneTipAtATime();
    void unknownTips();
    void unwritableStoreKeepsTipClosedForThisRun();

private:
    QTemporaryDir m_config;
};

void TestTips::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Before the first QSettings: Qt reads the folder once per process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QVERIFY(UserDefaults::fileName().startsWith(m_config.path()));
}

void TestTips::init()
{
    QFile::remove(UserDefaults::fileName());
}

void TestTips::texts_data()
{
    QTest::addColumn<QString>("tipId");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    QTest::newRow("description") << descriptionTip << "Enhance Prompt Detail"
                                 << "Modify description to better capture your artistic vision.";
    QTest::newRow("strength")
        << strengthTip << "Image-Text Balance"
        << "Use slider to fine-tune the balance between the drawn image and the description";
}

void TestTips::texts()
{
    QFETCH(QString, tipId);
    QFETCH(QString, title);
    QFETCH(QString, message);

    Tips tips;
    QCOMPARE(tips.title(tipId), title);
    QCOMPARE(tips.message(tipId), message);
}

void TestTips::nothingShowsBeforeConfigure()
{
    Tips tips;
    QVERIFY(!tips.isConfigured());
    QVERIFY(!tips.isEligible(descriptionTip));
    QVERIFY(!tips.shouldDisplay(strengthTip));
    QCOMPARE(tips.displayedTips(), QStringList());

    // Closing before configure is ignored and stores nothing.
    tips.close(descriptionTip);
    QVERIFY(!QFile::exists(UserDefaults::fileName()));
    QVERIFY(!tips.configure({}));
    QVERIFY(tips.shouldDisplay(descriptionTip));
}

void TestTips::configureTwiceFails()
{
    Tips tips;
    QSignalSpy changed(&tips, &Tips::statusChanged);
    QVERIFY(tips.configureForApplication());
    QVERIFY(tips.isConfigured());
    QCOMPARE(changed.size(), 1);

    QCOMPARE(tips.configure(
                 {Tips::ConfigurationOption::displayFrequency(Tips::DisplayFrequency::Immediate)}),
             std::optional(Tips::ConfigurationError::AlreadyConfigured));
    QVERIFY(!tips.configureForApplication());
    QCOMPARE(changed.size(), 1);
    QVERIFY(tips.isConfigured());
    QVERIFY(tips.shouldDisplay(descriptionTip));
}

void TestTips::bothTipsEligibleOnceConfigured()
{
    Tips tips;
    QVERIFY(tips.configureForApplication());
    QVERIFY(tips.isEligible(descriptionTip));
    QVERIFY(tips.isEligible(strengthTip));
    QCOMPARE(tips.parameter(show), false);
    // With nothing anchored on screen, nothing holds a tip back.
    QCOMPARE(tips.displayedTips(), (QStringList{descriptionTip, strengthTip}));
}

void TestTips::closingPersistsAcrossRestarts()
{
    {
        Tips tips;
        QVERIFY(tips.configureForApplication());
        QSignalSpy changed(&tips, &Tips::statusChanged);
        tips.close(descriptionTip);
        QCOMPARE(changed.size(), 1);
        QVERIFY(tips.isClosed(descriptionTip));
        QVERIFY(!tips.shouldDisplay(descriptionTip));
        QVERIFY(tips.shouldDisplay(strengthTip));
        // Closing again changes nothing.
        tips.close(descriptionTip);
        QCOMPARE(changed.size(), 1);
    }
    {
        Tips restarted;
        // Not known until configured: the datastore is read then.
        QVERIFY(!restarted.isClosed(descriptionTip));
        QVERIFY(restarted.configureForApplication());
        QVERIFY(restarted.isClosed(descriptionTip));
        QVERIFY(!restarted.isEligible(descriptionTip));
        QVERIFY(restarted.isEligible(strengthTip));
        restarted.close(strengthTip);
    }
    Tips again;
    QVERIFY(again.configureForApplication());
    QCOMPARE(again.displayedTips(), QStringList());
}

void TestTips::closeOnlyTouchesItsOwnKey()
{
    QVERIFY(UserDefaults::setPrompt(QStringLiteral("Owl in moonlit night")));
    QVERIFY(UserDefaults::setStrength(0.25));
    Tips tips;
    QVERIFY(tips.configureForApplication());
    tips.close(strengthTip);

    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Owl in moonlit night"));
    QCOMPARE(UserDefaults::strength(), 0.25);
    QSettings file(UserDefaults::fileName(), QSettings::IniFormat);
    QCOMPARE(file.childGroups(), QStringList{QStringLiteral("tips")});
    QCOMPARE(file.value(QStringLiteral("tips/StrengthTip/closed")).toBool(), true);
    QVERIFY(!file.contains(QStringLiteral("tips/DescriptionTip/closed")));
}

void TestTips::strengthTipRule()
{
    {
        Tips tips;
        QVERIFY(tips.configureForApplication());
        QSignalSpy changed(&tips, &Tips::statusChanged);

        tips.setParameter(show, true);
        QCOMPARE(changed.size(), 1);
        QVERIFY(!tips.isEligible(strengthTip));
        QVERIFY(!tips.isClosed(strengthTip));
        QVERIFY(tips.isEligible(descriptionTip));

        tips.setParameter(show, false);
        QVERIFY(tips.isEligible(strengthTip));
        tips.setParameter(show, true);
    }
    // Parameters are kept like closed tips.
    Tips restarted;
    QCOMPARE(restarted.parameter(show), false);
    QVERIFY(restarted.configureForApplication());
    QCOMPARE(restarted.parameter(show), true);
    QVERIFY(!restarted.isEligible(strengthTip));

    // Parameters that no tip declares are not taken.
    restarted.setParameter(QStringLiteral("+other"), true);
    QCOMPARE(restarted.parameter(QStringLiteral("+other")), false);
}

void TestTips::oneTipAtATime()
{
    Tips tips;
    QVERIFY(tips.configureForApplication());
    QSignalSpy changed(&tips, &Tips::statusChanged);

    // Only the strength tip on screen: it shows, the description tip does not hold it back.
    tips.anchor(strengthTip);
    QCOMPARE(tips.displayedTips(), (QStringList{descriptionTip, strengthTip}));

    // Both on screen: the description tip first, the strength tip waits its turn.
    tips.anchor(descriptionTip);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(tips.displayedTips(), QStringList{descriptionTip});

    // Anchors are counted (the same tip anchored by two popovers).
    tips.anchor(descriptionTip);
    tips.releaseAnchor(descriptionTip);
    QCOMPARE(tips.displayedTips(), QStringList{descriptionTip});

    tips.close(descriptionTip);
    QCOMPARE(tips.displayedTips(), QStringList{strengthTip});

    // A closed tip never holds another back, anchored or not.
    tips.releaseAnchor(descriptionTip);
    tips.releaseAnchor(descriptionTip); // one release too many is harmless
    QCOMPARE(tips.displayedTips(), QStringList{strengthTip});
}

void TestTips::unknownTips()
{
    Tips tips;
    QVERIFY(tips.configureForApplication());
    const QString unknown = QStringLiteral("NoSuchTip");
    QVERIFY(!tips.isEligible(unknown));
    QVERIFY(!tips.shouldDisplay(unknown));
    QCOMPARE(tips.title(unknown), QString());
    tips.close(unknown);
    tips.anchor(unknown);
    QCOMPARE(tips.displayedTips(), (QStringList{descriptionTip, strengthTip}));
    QVERIFY(!QFile::exists(UserDefaults::fileName()));
}

void TestTips::unwritableStoreKeepsTipClosedForThisRun()
{
    // A folder where the settings file should be: nothing can be read or written.
    QVERIFY(QDir().mkpath(UserDefaults::fileName()));
    Tips tips;
    QVERIFY(tips.configureForApplication());
    QVERIFY(tips.isEligible(descriptionTip));
    tips.close(descriptionTip);
    QVERIFY(!tips.isEligible(descriptionTip));
    QVERIFY(QDir(UserDefaults::fileName()).removeRecursively());
}

QTEST_GUILESS_MAIN(TestTips)
#include "tst_tips.moc"

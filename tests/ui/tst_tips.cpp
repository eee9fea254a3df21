#include "tips.h"
#include "userdefaults.h"

#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(Sketchmind_UiPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_DrawingPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_StatePlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_SymbolsPlugin)

namespace {

const QString descriptionTip = QStringLiteral("DescriptionTip");
const QString strengthTip = QStringLiteral("StrengthTip");
const QString show = QStringLiteral("+show");

// A field near the top and a row near the bottom, each with its tip; the row's tip points at
// a knob near the window's right edge.
const char *popoverScene = R"(
import QtQuick
import Sketchmind.Ui

Window {
    width: 600
    height: 400
    visible: true
    color: "#dddddd"
    Rectangle { id: field; objectName: "field"; x: 40; y: 40; width: 400; height: 44 }
    Rectangle {
        id: row; objectName: "row"; x: 100; y: 330; width: 400; height: 40
        Rectangle { id: knob; objectName: "knob"; x: 430; y: 8; width: 20; height: 24 }
    }
    TipPopover { objectName: "descriptionPopover"; tipId: "DescriptionTip"; target: field }
    TipPopover {
        objectName: "strengthPopover"; tipId: "StrengthTip"; target: row; pointAt: knob
    }
}
)";

QObject *child(QObject *root, const char *name)
{
    return root->findChild<QObject *>(QLatin1String(name));
}

bool isOpen(QObject *popup)
{
    return popup->property("opened").toBool();
}

// Where the popover really is, after the window has kept it inside its margins.
QRectF popupRect(QObject *popup)
{
    auto *background = qvariant_cast<QQuickItem *>(popup->property("background"));
    return background->mapRectToScene(background->boundingRect());
}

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
    // Last: configures the process's instance, which the QML layer uses.
    void popoversTakeTurnsAndCloseForGood();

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
    UserDefaults::reload();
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

    Tips tips(nullptr);
    QCOMPARE(tips.title(tipId), title);
    QCOMPARE(tips.message(tipId), message);
}

void TestTips::nothingShowsBeforeConfigure()
{
    Tips tips(nullptr);
    QVERIFY(!tips.isConfigured());
    QVERIFY(!tips.isEligible(descriptionTip));
    QVERIFY(!tips.shouldDisplay(strengthTip));
    QCOMPARE(tips.displayedTips(), QStringList());

    // Closing before configure is ignored and stores nothing.
    tips.close(descriptionTip);
    QVERIFY(UserDefaults::flush());
    QVERIFY(!QFile::exists(UserDefaults::fileName()));
    QVERIFY(!tips.configure({}));
    QVERIFY(tips.shouldDisplay(descriptionTip));
}

void TestTips::configureTwiceFails()
{
    Tips tips(nullptr);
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
    Tips tips(nullptr);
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
        Tips tips(nullptr);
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
        Tips restarted(nullptr);
        // Not known until configured: the datastore is read then.
        QVERIFY(!restarted.isClosed(descriptionTip));
        QVERIFY(restarted.configureForApplication());
        QVERIFY(restarted.isClosed(descriptionTip));
        QVERIFY(!restarted.isEligible(descriptionTip));
        QVERIFY(restarted.isEligible(strengthTip));
        restarted.close(strengthTip);
    }
    Tips again(nullptr);
    QVERIFY(again.configureForApplication());
    QCOMPARE(again.displayedTips(), QStringList());
}

void TestTips::closeOnlyTouchesItsOwnKey()
{
    QVERIFY(UserDefaults::setPrompt(QStringLiteral("Owl in moonlit night")));
    QVERIFY(UserDefaults::setStrength(0.25));
    Tips tips(nullptr);
    QVERIFY(tips.configureForApplication());
    tips.close(strengthTip);

    QCOMPARE(UserDefaults::prompt(), QStringLiteral("Owl in moonlit night"));
    QCOMPARE(UserDefaults::strength(), 0.25);
    QVERIFY(UserDefaults::flush());
    QSettings file(UserDefaults::fileName(), QSettings::IniFormat);
    QCOMPARE(file.childGroups(), QStringList{QStringLiteral("tips")});
    QCOMPARE(file.value(QStringLiteral("tips/StrengthTip/closed")).toBool(), true);
    QVERIFY(!file.contains(QStringLiteral("tips/DescriptionTip/closed")));
}

void TestTips::strengthTipRule()
{
    {
        Tips tips(nullptr);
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
    Tips restarted(nullptr);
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
    Tips tips(nullptr);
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
    Tips tips(nullptr);
    QVERIFY(tips.configureForApplication());
    const QString unknown = QStringLiteral("NoSuchTip");
    QVERIFY(!tips.isEligible(unknown));
    QVERIFY(!tips.shouldDisplay(unknown));
    QCOMPARE(tips.title(unknown), QString());
    tips.close(unknown);
    tips.anchor(unknown);
    QCOMPARE(tips.displayedTips(), (QStringList{descriptionTip, strengthTip}));
    QVERIFY(UserDefaults::flush());
    QVERIFY(!QFile::exists(UserDefaults::fileName()));
}

void TestTips::unwritableStoreKeepsTipClosedForThisRun()
{
    // A folder where the settings file should be: nothing can be read or written.
    QVERIFY(QDir().mkpath(UserDefaults::fileName()));
    Tips tips(nullptr);
    QVERIFY(tips.configureForApplication());
    QVERIFY(tips.isEligible(descriptionTip));
    tips.close(descriptionTip);
    QVERIFY(!tips.isEligible(descriptionTip));
    QVERIFY(QDir(UserDefaults::fileName()).removeRecursively());
}

void TestTips::popoversTakeTurnsAndCloseForGood()
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QQmlApplicationEngine engine;
    // Qt 6.4 does not look for modules in the resources by default.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.loadData(popoverScene);
    QCOMPARE(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    QVERIFY(window);
    // QML sees the process's instance, not one of its own.
    QCOMPARE(engine.singletonInstance<Tips *>(qmlTypeId("Sketchmind.Ui", 1, 0, "Tips")),
             Tips::instance());
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QObject *descriptionPopover = child(window, "descriptionPopover");
    QObject *strengthPopover = child(window, "strengthPopover");
    auto *field = qobject_cast<QQuickItem *>(child(window, "field"));
    auto *knob = qobject_cast<QQuickItem *>(child(window, "knob"));

    // Nothing before the layer is configured (what shows follows Tips' state at once).
    QVERIFY(!isOpen(descriptionPopover));
    QVERIFY(!isOpen(strengthPopover));

    QVERIFY(Tips::instance()->configureForApplication());
    QTRY_VERIFY(isOpen(descriptionPopover));
    // Both anchored: the strength tip waits for the description tip.
    QVERIFY(!isOpen(strengthPopover));

    // Below the field, centred on it, the arrow pointing at the field's centre.
    const QRectF fieldRect = field->mapRectToScene(field->boundingRect());
    QRectF rect = popupRect(descriptionPopover);
    QVERIFY(rect.top() >= fieldRect.bottom());
    QVERIFY(rect.top() - fieldRect.bottom() < 8);
    QCOMPARE(qRound(rect.center().x()), qRound(fieldRect.center().x()));
    QVERIFY(rect.width() <= 320);
    QCOMPARE(descriptionPopover->property("placedAbove").toBool(), false);
    QCOMPARE(rect.left() + descriptionPopover->property("arrowCenter").toReal(),
             fieldRect.center().x());

    // Taps outside leave it open: only its own close control closes it.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(580, 250));
    QVERIFY(isOpen(descriptionPopover));

    auto *close = qobject_cast<QQuickItem *>(child(descriptionPopover, "tipCloseButton"));
    QVERIFY(close);
    QTest::mouseClick(window, Qt::LeftButton, {},
                      close->mapToScene(close->boundingRect().center()).toPoint());
    QVERIFY(Tips::instance()->isClosed(descriptionTip));
    QTRY_VERIFY(!descriptionPopover->property("visible").toBool());
    QTRY_VERIFY(isOpen(strengthPopover));

    // No room below the row at the window's bottom edge: it opens above, arrow at the bottom,
    // pointing down at the knob although the window's margin pushed the popover left.
    const QRectF knobRect = knob->mapRectToScene(knob->boundingRect());
    rect = popupRect(strengthPopover);
    QCOMPARE(strengthPopover->property("placedAbove").toBool(), true);
    QVERIFY(rect.bottom() <= knobRect.top());
    QVERIFY(rect.right() <= window->width() - 8);
    QTRY_COMPARE(rect.left() + strengthPopover->property("arrowCenter").toReal(),
                 knobRect.center().x());

    // Placed above, it asks no room below; where the layout makes room below its target
    // (the portrait sheet grows by it), it stays below and says how much it takes, so the
    // rows under the target move down instead of being covered.
    QCOMPARE(strengthPopover->property("roomBelow").toReal(), 0.0);
    strengthPopover->setProperty("roomMadeBelow", true);
    QTRY_COMPARE(strengthPopover->property("placedAbove").toBool(), false);
    QTRY_VERIFY(strengthPopover->property("roomBelow").toReal() >=
                popupRect(strengthPopover).height());
    strengthPopover->setProperty("roomMadeBelow", false);
    QTRY_COMPARE(strengthPopover->property("placedAbove").toBool(), true);

    // A taller window leaves room below: the same tip flips, arrow up at the knob.
    window->resize(window->width(), 800);
    QTRY_COMPARE(strengthPopover->property("placedAbove").toBool(), false);
    QTRY_VERIFY(popupRect(strengthPopover).top() >= knobRect.bottom());
    QTRY_COMPARE(popupRect(strengthPopover).left() +
                     strengthPopover->property("arrowCenter").toReal(),
                 knobRect.center().x());

    // Inactive hides it without closing the tip.
    strengthPopover->setProperty("active", false);
    QTRY_VERIFY(!strengthPopover->property("visible").toBool());
    QVERIFY(!Tips::instance()->isClosed(strengthTip));
    strengthPopover->setProperty("active", true);
    QTRY_VERIFY(isOpen(strengthPopover));

    // Closed for good: a new instance reading the same store agrees.
    Tips restarted(nullptr);
    QVERIFY(restarted.configureForApplication());
    QVERIFY(restarted.isClosed(descriptionTip));
    QVERIFY(restarted.isEligible(strengthTip));
}

QTEST_MAIN(TestTips)
#include "tst_tips.moc"

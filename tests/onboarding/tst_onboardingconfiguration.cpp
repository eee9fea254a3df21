#include "appicon.h"
#include "assetcolors.h"
#include "onboardingconfiguration.h"
#include "onboardingcoordinator.h"
#include "symbolicon.h"
#include "userdefaults.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using Appearance = AssetColors::Appearance;
using OptionalColor = std::optional<QColor>;

Q_DECLARE_METATYPE(Appearance)
Q_DECLARE_METATYPE(OptionalColor)

namespace {

const QColor kInk(0x1C, 0x1B, 0x3A);
const QColor kAccent(223, 255, 50);

} // namespace

class TestOnboardingConfiguration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    // Runs first: the display name has never been set in this process.
    void displayNameNeverSetFallsBack();
    void displayName_data();
    void displayName();

    void fixedTexts();
    void features_data();
    void features();

    void colours_data();
    void colours();
    void catalogue_data();
    void catalogue();

    void contactLink_data();
    void contactLink();

    void appIconAndExports();
    void everySymbolOnThePageExists();
    void symbolIsTintedWithItsColour();
    void symbolNamesStayInsideSearchPaths_data();
    void symbolNamesStayInsideSearchPaths();

    void finishStoresFalseBeforeDismissRequest_data();
    void finishStoresFalseBeforeDismissRequest();

private:
    QTemporaryDir m_config;
};

void TestOnboardingConfiguration::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Before the first QSettings: Qt reads the folder once per process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestOnboardingConfiguration::displayNameNeverSetFallsBack()
{
    QCOMPARE(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
    OnboardingConfiguration configuration;
    QCOMPARE(configuration.secondTitleLine(), QStringLiteral("Skribbo AI"));
}

void TestOnboardingConfiguration::displayName_data()
{
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("set") << "Sketch Pad"
                         << "Sketch Pad";
    QTest::newRow("kept as written") << " Skribbo  Studio "
                                     << " Skribbo  Studio ";
    QTest::newRow("empty") << ""
                           << "Skribbo AI";
    QTest::newRow("blank") << " \t "
                           << "Skribbo AI";
    // Qt's answer when no display name is set.
    QTest::newRow("same as application name")
        << QCoreApplication::applicationName() << "Skribbo AI";
}

void TestOnboardingConfiguration::displayName()
{
    QFETCH(QString, displayName);
    QFETCH(QString, expected);

    QGuiApplication::setApplicationDisplayName(displayName);
    // Each configuration reads the name afresh when it is made.
    OnboardingConfiguration configuration;
    QCOMPARE(configuration.secondTitleLine(), expected);
    QCOMPARE(OnboardingConfiguration::displayName(), expected);
    QGuiApplication::setApplicationDisplayName(QCoreApplication::applicationName());
}

void TestOnboardingConfiguration::fixedTexts()
{
    OnboardingConfiguration configuration;
    QCOMPARE(configuration.firstTitleLine(), QStringLiteral("Welcome to"));
    QCOMPARE(configuration.firstTitleColor(), configuration.labelColor());
    QCOMPARE(configuration.noticeIcon(), QStringLiteral("heart"));
    QCOMPARE(configuration.noticeText(), QStringLiteral("Developed and designed with passion"));
    QCOMPARE(configuration.noticeLinkTitle(), QStringLiteral("Learn more..."));
    QCOMPARE(configuration.continueTitle(), QStringLiteral("Continue"));
    QCOMPARE(configuration.featureTitleFontSize(), 17.0);
    QCOMPARE(configuration.featureDescriptionFontSize(), 17.0);
    QCOMPARE(configuration.featureSpacing(), 0.8);
}

void TestOnboardingConfiguration::features_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<Appearance>("appearance");

    for (const auto &[tag, appearance] :
         {std::pair{"light", Appearance::Light}, std::pair{"dark", Appearance::Dark}}) {
        QTest::addRow("describe, %s", tag) << 0 << "character.cursor.ibeam"
                                           << "Enter Description"
                                           << "Detail your vision for the drawing." << appearance;
        QTest::addRow("draw, %s", tag) << 1 << "hand.draw.fill"
                                       << "Start Drawing"
                                       << "Create your initial sketch on the canvas." << appearance;
        QTest::addRow("watch, %s", tag)
            << 2 << "photo"
            << "See Magic Happen"
            << "Watch as AI transforms your sketch in real-time." << appearance;
    }
}

void TestOnboardingConfiguration::features()
{
    QFETCH(int, index);
    QFETCH(QString, icon);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(Appearance, appearance);

    const OnboardingConfiguration configuration(AssetColors::bundled(), appearance);
    const QVariantList features = configuration.features();
    QCOMPARE(features.size(), 3);
    const QVariantMap feature = features.at(index).toMap();
    QCOMPARE(feature.value(QStringLiteral("icon")).toString(), icon);
    QCOMPARE(feature.value(QStringLiteral("title")).toString(), title);
    QCOMPARE(feature.value(QStringLiteral("description")).toString(), description);
    QCOMPARE(feature.value(QStringLiteral("iconTint")).value<QColor>(), configuration.labelColor());
}

void TestOnboardingConfiguration::colours_data()
{
    QTest::addColumn<QByteArray>("catalogue"); // empty: the bundled one
    QTest::addColumn<Appearance>("appearance");
    QTest::addColumn<QColor>("secondTitle");
    QTest::addColumn<QColor>("noticeTint"); // invalid: no tint
    QTest::addColumn<QColor>("buttonBackground");
    QTest::addColumn<QColor>("buttonTitle");

    const QColor secondaryLight(60, 60, 67, 153);
    const QColor secondaryDark(235, 235, 245, 153);
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);

    QTest::newRow("bundled, light")
        << QByteArray() << Appearance::Light << kInk << kInk << kInk << kAccent;
    QTest::newRow("bundled, dark")
        << QByteArray() << Appearance::Dark << kAccent << kAccent << kAccent << kInk;
    QTest::newRow("no colours, light")
        << QByteArray("{}") << Appearance::Light << secondaryLight << QColor() << black << white;
    QTest::newRow("no colours, dark")
        << QByteArray("{}") << Appearance::Dark << secondaryDark << QColor() << white << black;
    QTest::newRow("no button title, dark background")
        << QByteArray(R"({"wm_color": "#1C1B3A"})") << Appearance::Light << kInk << kInk << kInk
        << white;
    QTest::newRow("no button title, light background")
        << QByteArray(R"({"wm_color": "#DFFF32"})") << Appearance::Light << kAccent << kAccent
        << kAccent << black;
    QTest::newRow("only button title")
        << QByteArray(R"({"wm_button_title_color": "#DFFF32"})") << Appearance::Light
        << secondaryLight << QColor() << black << kAccent;
    QTest::newRow("no dark variant, dark")
        << QByteArray(R"({"wm_color": "#1C1B3A", "wm_button_title_color": "#FFFFFF"})")
        << Appearance::Dark << kInk << kInk << kInk << white;
    QTest::newRow("unreadable wm_color")
        << QByteArray(R"({"wm_color": "inkish", "wm_button_title_color": "#DFFF32"})")
        << Appearance::Light << secondaryLight << QColor() << black << kAccent;
}

void TestOnboardingConfiguration::colours()
{
    QFETCH(QByteArray, catalogue);
    QFETCH(Appearance, appearance);
    QFETCH(QColor, secondTitle);
    QFETCH(QColor, noticeTint);
    QFETCH(QColor, buttonBackground);
    QFETCH(QColor, buttonTitle);

    const AssetColors colors =
        catalogue.isNull() ? AssetColors::bundled() : AssetColors::fromJson(catalogue);
    const OnboardingConfiguration configuration(colors, appearance);
    QCOMPARE(configuration.isDark(), appearance == Appearance::Dark);
    QCOMPARE(configuration.secondTitleColor(), secondTitle);
    QCOMPARE(configuration.hasNoticeTint(), noticeTint.isValid());
    QCOMPARE(configuration.noticeTint(), noticeTint);
    QCOMPARE(configuration.continueBackgroundColor(), buttonBackground);
    QCOMPARE(configuration.continueTitleColor(), buttonTitle);
    // The first line and the feature icons follow the appearance, never the catalogue.
    QCOMPARE(configuration.firstTitleColor(),
             QColor(appearance == Appearance::Dark ? Qt::white : Qt::black));
}

void TestOnboardingConfiguration::catalogue_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Appearance>("appearance");
    QTest::addColumn<OptionalColor>("expected"); // of "wm_color"

    QTest::newRow("plain") << QByteArray(R"({"wm_color": "#102030"})") << Appearance::Dark
                           << OptionalColor(QColor(0x10, 0x20, 0x30));
    QTest::newRow("with alpha") << QByteArray(R"({"wm_color": "#80102030"})") << Appearance::Light
                                << OptionalColor(QColor(0x10, 0x20, 0x30, 0x80));
    QTest::newRow("variants, light")
        << QByteArray(R"({"wm_color": {"any": "#102030", "dark": "#F0E0D0"}})") << Appearance::Light
        << OptionalColor(QColor(0x10, 0x20, 0x30));
    QTest::newRow("variants, dark")
        << QByteArray(R"({"wm_color": {"any": "#102030", "dark": "#F0E0D0"}})") << Appearance::Dark
        << OptionalColor(QColor(0xF0, 0xE0, 0xD0));
    QTest::newRow("only any, dark") << QByteArray(R"({"wm_color": {"any": "#102030"}})")
                                    << Appearance::Dark << OptionalColor(QColor(0x10, 0x20, 0x30));
    QTest::newRow("missing") << QByteArray(R"({"other": "#102030"})") << Appearance::Light
                             << OptionalColor();
    QTest::newRow("number") << QByteArray(R"({"wm_color": 1056816})") << Appearance::Light
                            << OptionalColor();
    QTest::newRow("bad dark variant")
        << QByteArray(R"({"wm_color": {"any": "#102030", "dark": "#12"}})") << Appearance::Light
        << OptionalColor();
    QTest::newRow("no any") << QByteArray(R"({"wm_color": {"dark": "#102030"}})")
                            << Appearance::Dark << OptionalColor();
    QTest::newRow("not JSON") << QByteArray("wm_color = #102030") << Appearance::Light
                              << OptionalColor();
    QTest::newRow("array") << QByteArray(R"([{"wm_color": "#102030"}])") << Appearance::Light
                           << OptionalColor();
    QTest::newRow("huge") << QByteArray(R"({"wm_color": "#102030", "pad": ")") +
                                 QByteArray(100 * 1024, 'x') + QByteArray(R"("})")
                          << Appearance::Light << OptionalColor();
}

void TestOnboardingConfiguration::catalogue()
{
    QFETCH(QByteArray, json);
    QFETCH(Appearance, appearance);
    QFETCH(OptionalColor, expected);

    QCOMPARE(AssetColors::fromJson(json).color(QStringLiteral("wm_color"), appearance), expected);
}

void TestOnboardingConfiguration::contactLink_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QUrl>("expected");

    const QUrl page(QStringLiteral("https://example.org/contact?from=app#top"));
    QTest::newRow("https") << page << page;
    QTest::newRow("http") << QUrl(QStringLiteral("http://example.org/"))
                          << QUrl(QStringLiteral("http://example.org/"));
    QTest::newRow("mailto") << QUrl(QStringLiteral("mailto:hello@example.org"))
                            << QUrl(QStringLiteral("mailto:hello@example.org"));
    QTest::newRow("none") << QUrl() << QUrl();
    QTest::newRow("relative") << QUrl(QStringLiteral("contact.html")) << QUrl();
    QTest::newRow("no host") << QUrl(QStringLiteral("https:///contact")) << QUrl();
    QTest::newRow("local file") << QUrl(QStringLiteral("file:///etc/passwd")) << QUrl();
    QTest::newRow("script") << QUrl(QStringLiteral("javascript:alert(1)")) << QUrl();
}

void TestOnboardingConfiguration::contactLink()
{
    QFETCH(QUrl, url);
    QFETCH(QUrl, expected);

    OnboardingConfiguration configuration;
    QSignalSpy changed(&configuration, &OnboardingConfiguration::noticeLinkChanged);
    configuration.setContactUrl(url);
    QCOMPARE(configuration.noticeLink(), expected);
    QCOMPARE(configuration.hasNoticeLink(), !expected.isEmpty());
    QCOMPARE(changed.count(), expected.isEmpty() ? 0 : 1);
}

void TestOnboardingConfiguration::appIconAndExports()
{
    const OnboardingConfiguration configuration;
    QCOMPARE(configuration.appIconSource(), AppIcon::source());
    QCOMPARE(configuration.appIconSource().scheme(), QStringLiteral("qrc"));

    QImageReader svg(u':' + configuration.appIconSource().path());
    svg.setScaledSize(QSize(96, 96));
    const QImage small = svg.read();
    QVERIFY2(!small.isNull(), qPrintable(svg.errorString()));

    for (const int edge : {256, 512}) {
        QImageReader reader(AppIcon::pngPath(edge));
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage png = reader.read();
        QVERIFY2(!png.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(png.size(), QSize(edge, edge));
        // Rounded corners are see-through; the square itself is the accent colour.
        QCOMPARE(qAlpha(png.pixel(0, 0)), 0);
        QCOMPARE(QColor(png.pixel(edge / 2, edge / 32)), kAccent);
    }
    QVERIFY(AppIcon::pngPath(100).isEmpty());
    QVERIFY(!AppIcon::icon().isNull());
}

void TestOnboardingConfiguration::everySymbolOnThePageExists()
{
    const OnboardingConfiguration configuration;
    QStringList names{configuration.noticeIcon()};
    for (const QVariant &feature : configuration.features())
        names << feature.toMap().value(QStringLiteral("icon")).toString();
    for (const QString &name : names) {
        const QString path = SymbolIcon::resolve(name);
        QVERIFY2(!path.isEmpty(), qPrintable(name));
        QVERIFY2(!SymbolIcon::render(path, QSize(32, 32), Qt::black).isNull(), qPrintable(name));
    }
}

void TestOnboardingConfiguration::symbolIsTintedWithItsColour()
{
    const QColor tint(200, 30, 90);
    const QImage image =
        SymbolIcon::render(SymbolIcon::resolve(QStringLiteral("photo")), QSize(48, 48), tint);
    QCOMPARE(image.size(), QSize(48, 48));
    int opaque = 0;
    int clear = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) {
                ++opaque;
                QCOMPARE(pixel, tint);
            } else if (pixel.alpha() == 0) {
                ++clear;
            }
        }
    }
    // A drawn symbol, not a filled square nor nothing.
    QVERIFY2(opaque > 48 * 48 / 10, qPrintable(QString::number(opaque)));
    QVERIFY2(clear > 48 * 48 / 4, qPrintable(QString::number(clear)));

    // Half-transparent tints keep their alpha.
    const QImage faint = SymbolIcon::render(SymbolIcon::resolve(QStringLiteral("photo")),
                                            QSize(48, 48), QColor(0, 0, 0, 100));
    int maxAlpha = 0;
    for (int y = 0; y < faint.height(); ++y)
        for (int x = 0; x < faint.width(); ++x)
            maxAlpha = std::max(maxAlpha, qAlpha(faint.pixel(x, y)));
    QCOMPARE(maxAlpha, 100);
}

void TestOnboardingConfiguration::symbolNamesStayInsideSearchPaths_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("empty") << "";
    QTest::newRow("parent") << "../assets/sketchmind";
    QTest::newRow("slash") << "assets/sketchmind";
    QTest::newRow("hidden") << ".heart";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("unknown") << "no.such.symbol";
}

void TestOnboardingConfiguration::symbolNamesStayInsideSearchPaths()
{
    QFETCH(QString, name);
    QVERIFY(SymbolIcon::resolve(name).isEmpty());
}

void TestOnboardingConfiguration::finishStoresFalseBeforeDismissRequest_data()
{
    QTest::addColumn<std::optional<bool>>("stored");

    QTest::newRow("first run, nothing stored") << std::optional<bool>();
    QTest::newRow("true stored") << std::optional<bool>(true);
}

void TestOnboardingConfiguration::finishStoresFalseBeforeDismissRequest()
{
    QFETCH(std::optional<bool>, stored);

    QVERIFY(UserDefaults::removeValue(QString::fromLatin1(UserDefaults::isOnboardingKey)));
    if (stored)
        QVERIFY(UserDefaults::setIsOnboarding(*stored));
    QVERIFY(UserDefaults::isOnboarding());

    OnboardingCoordinator coordinator;
    QList<std::optional<bool>> seenAtDismiss;
    connect(&coordinator, &OnboardingCoordinator::dismissRequested, this, [&] {
        seenAtDismiss << UserDefaults::boolValue(
            QString::fromLatin1(UserDefaults::isOnboardingKey));
    });
    coordinator.finish();
    QCOMPARE(seenAtDismiss, QList<std::optional<bool>>{false});
    QCOMPARE(UserDefaults::isOnboarding(), false);
}

QTEST_MAIN(TestOnboardingConfiguration)
#include "tst_onboardingconfiguration.moc"

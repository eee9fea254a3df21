/*
 * Measures text contrast with contrastRatio and requires at least 4.5:1. It first checks the
 * measure against known pairs. It then checks each text colour of the light and the dark sets
 * against every background it is drawn on, including translucent layers composited over what lies
 * beneath them. Finally it checks that SystemTheme switches between the two sets as the
 * application palette changes.
 */
#include "themecolors.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

// Text must keep a contrast of 4.5:1 against whatever it is drawn on, in the light and the
// dark colours alike; the caption over any picture.
class TestThemeColors : public QObject
{
    Q_OBJECT

private slots:
    void ratioOfKnownPairs();
    void textIsReadable_data();
    void textIsReadable();
    void followsTheApplicationPalette();
};

void TestThemeColors::ratioOfKnownPairs()
{
    // The measure itself, against the guidelines' own figures.
    QCOMPARE(qRound(contrastRatio(Qt::black, Qt::white) * 100), 2100);
    QCOMPARE(qRound(contrastRatio(Qt::white, Qt::white) * 100), 100);
    QCOMPARE(qRound(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white) * 100), 454);
}

void TestThemeColors::textIsReadable_data()
{
    QTest::addColumn<QColor>("foreground");
    QTest::addColumn<QColor>("background");

    // A grey square stands in for a picture that has not come yet.
    const auto placeholder = [](const ThemeColors &c) {
        // A 40%-opaque grey laid over the screen colour: the real background that the invitation
        // text sits on.
        return composite(QColor::fromRgbF(142 / 255.f, 142 / 255.f, 147 / 255.f, 0.4f), c.screen);
    };
    for (const ThemeColors &c : {ThemeColors::lightSet(), ThemeColors::darkSet()}) {
        const char *theme = c.dark ? "dark" : "light";
        const auto row = [theme](const char *what) -> QTestData & {
            return QTest::addRow("%s: %s", theme, what);
        };
        row("text on the screen") << c.text << c.screen;
        row("text on a sheet") << c.text << c.surface;
        row("hint on the screen") << c.secondaryText << c.screen;
        row("hint on a sheet") << c.secondaryText << c.surface;
        // The strip is translucent, so the hint is measured against the strip composited over the
        // screen.
        row("hint on the strip") << c.secondaryText << composite(c.strip, c.screen);
        row("link on a sheet") << c.link << c.surface;
        // In the light set, links are also checked on pure white; the dark set checks its surface
        // a second time.
        row("link on a white sheet") << c.link << (c.dark ? c.surface : QColor(Qt::white));
        row("invitation on the placeholder") << c.text << placeholder(c);
        // Black, white, mid grey and navy stand for any picture under the caption band, composited
        // as drawn.
        for (const QColor &picture :
             {QColor(Qt::black), QColor(Qt::white), QColor(128, 128, 128), QColor(0, 0, 128)}) {
            QTest::addRow("%s: caption over %s", theme, qPrintable(picture.name()))
                << c.captionText << composite(c.captionBand, picture);
        }
    }
}

void TestThemeColors::textIsReadable()
{
    QFETCH(QColor, foreground);
    QFETCH(QColor, background);
    const double ratio = contrastRatio(foreground, background);
    // A failure names both colours and the ratio, for example "#767676 on #ffffff: 4.54:1".
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                          .arg(foreground.name(), background.name())
                                          .arg(ratio, 0, 'f', 2)));
}

void TestThemeColors::followsTheApplicationPalette()
{
    SystemTheme *theme = SystemTheme::create(nullptr, nullptr);
    const QPalette before = QGuiApplication::palette();
    QSignalSpy changed(theme, &SystemTheme::changed);

    // A near-black window with light text must switch the theme to dark and to the dark set's
    // screen colour.
    QPalette dark = before;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(240, 240, 240));
    QGuiApplication::setPalette(dark);
    QTRY_VERIFY(theme->dark());
    QCOMPARE(theme->screen(), ThemeColors::darkSet().screen);

    QPalette light = before;
    light.setColor(QPalette::Window, QColor(239, 239, 239));
    light.setColor(QPalette::WindowText, Qt::black);
    QGuiApplication::setPalette(light);
    QTRY_VERIFY(!theme->dark());
    // Light is today's screen grey.
    QCOMPARE(theme->screen(), QColor(214, 214, 214));
    // One change signal for each palette switch: exactly two.
    QCOMPARE(changed.count(), 2);
}

QTEST_MAIN(TestThemeColors)
#include "tst_themecolors.moc"

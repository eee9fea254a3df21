/*
 * Measures contrast the way WCAG does and picks one of two fixed colour sets. forPalette() chooses
 * the dark set when the window colour is darker than the text. SystemTheme is the single QML
 * instance. It filters application events, and on each palette change it recomputes the set and
 * emits changed() only when the light or dark choice flips.
 */
#include "themecolors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>

#include <cmath>
#include <type_traits>

namespace {
double linear(double channel)
{
    // Undoes sRGB gamma. Example: 0.5 gives ((0.5 + 0.055) / 1.055)^2.4 ≈ 0.214, while values up
    // to 0.04045 take the straight line.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
} // namespace

double relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    // The weights sum to 1, so white gives 1 and black gives 0.
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) +
           0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The order of the arguments does not matter. Black against white gives (1 + 0.05) / (0 +
    // 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor composite(const QColor &top, const QColor &below)
{
    // The alpha of below is ignored and the result is opaque. Example: captionBand (black at 0.62)
    // over white gives 0.38 in each channel.
    const double alpha = top.alphaF();
    const auto mix = [alpha](double t, double b) { return t * alpha + b * (1 - alpha); };
    return QColor::fromRgbF(float(mix(top.redF(), below.redF())),
                            float(mix(top.greenF(), below.greenF())),
                            float(mix(top.blueF(), below.blueF())));
}

ThemeColors ThemeColors::lightSet()
{
    ThemeColors c;
    c.dark = false;
    c.screen = QColor(214, 214, 214);
    c.surface = QColor(242, 242, 247);
    c.text = QColor(Qt::black);
    c.secondaryText = QColor(64, 64, 68);
    c.link = QColor(0, 102, 204);
    c.strip = QColor::fromRgbF(142 / 255.f, 142 / 255.f, 147 / 255.f, 0.25f);
    c.captionBand = QColor::fromRgbF(0, 0, 0, 0.62f);
    c.captionText = QColor(Qt::white);
    return c;
}

ThemeColors ThemeColors::darkSet()
{
    ThemeColors c;
    c.dark = true;
    c.screen = QColor(28, 28, 30);
    c.surface = QColor(44, 44, 46);
    c.text = QColor(Qt::white);
    c.secondaryText = QColor(174, 174, 178);
    c.link = QColor(64, 156, 255);
    c.strip = QColor::fromRgbF(142 / 255.f, 142 / 255.f, 147 / 255.f, 0.25f);
    c.captionBand = QColor::fromRgbF(0, 0, 0, 0.62f);
    c.captionText = QColor(Qt::white);
    return c;
}

ThemeColors ThemeColors::forPalette(const QPalette &palette)
{
    // Equal lightness falls to the light set.
    return palette.color(QPalette::Window).lightness() <
                   palette.color(QPalette::WindowText).lightness()
               ? darkSet()
               : lightSet();
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<SystemTheme>);

SystemTheme *SystemTheme::create(QQmlEngine *, QJSEngine *)
{
    static SystemTheme instance;
    QJSEngine::setObjectOwnership(&instance, QJSEngine::CppOwnership);
    return &instance;
}

SystemTheme::SystemTheme() : m_colors(ThemeColors::forPalette(QGuiApplication::palette()))
{
    // Needs the application object to exist before QML first asks for the singleton.
    qApp->installEventFilter(this);
}

bool SystemTheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    // The event is always passed on and never consumed.
    return QObject::eventFilter(watched, event);
}

void SystemTheme::update()
{
    const ThemeColors colors = ThemeColors::forPalette(QGuiApplication::palette());
    // Both sets are fixed, so only the dark flag can change them. A palette change that stays on
    // the same side emits nothing.
    if (colors.dark == m_colors.dark)
        return;
    m_colors = colors;
    emit changed();
}

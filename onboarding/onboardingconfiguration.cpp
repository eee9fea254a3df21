#include "onboardingconfiguration.h"

#include "appicon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <cmath>

namespace {

struct Feature
{
    const char *icon;
    const char *title;
    const char *description;
};

constexpr Feature kFeatures[] = {
    {"character.cursor.ibeam", "Enter Description", "Detail your vision for the drawing."},
    {"hand.draw.fill", "Start Drawing", "Create your initial sketch on the canvas."},
    {"photo", "See Magic Happen", "Watch as AI transforms your sketch in real-time."},
};

// WCAG relative luminance of an sRGB colour, 0 (black) to 1 (white).
qreal luminance(const QColor &color)
{
    const auto channel = [](qreal c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

} // namespace

OnboardingConfiguration::OnboardingConfiguration(QObject *parent)
    : OnboardingConfiguration(AssetColors::bundled(), AssetColors::systemAppearance(), parent)
{}

OnboardingConfiguration::OnboardingConfiguration(const AssetColors &colors,
                                                 AssetColors::Appearance appearance,
                                                 QObject *parent)
    : QObject(parent), m_appearance(appearance),
      m_wmColor(colors.color(QString::fromLatin1(AssetColors::wmColor), appearance)),
      m_wmButtonTitleColor(
          colors.color(QString::fromLatin1(AssetColors::wmButtonTitleColor), appearance)),
      m_secondTitleLine(displayName())
{}

void OnboardingConfiguration::setContactUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    const bool usable = url.isValid() && !url.isRelative() &&
                        (((scheme == u"http" || scheme == u"https") && !url.host().isEmpty()) ||
                         (scheme == u"mailto" && !url.path().isEmpty()));
    const QUrl link = usable ? url : QUrl();
    if (link == m_noticeLink)
        return;
    m_noticeLink = link;
    emit noticeLinkChanged();
}

QString OnboardingConfiguration::displayName()
{
    const QString name = QGuiApplication::applicationDisplayName();
    if (name.trimmed().isEmpty() || name == QCoreApplication::applicationName())
        return QString::fromLatin1(fallbackDisplayName);
    return name;
}

QColor OnboardingConfiguration::backgroundColor() const
{
    return isDark() ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

QColor OnboardingConfiguration::labelColor() const
{
    return isDark() ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

QColor OnboardingConfiguration::secondaryLabelColor() const
{
    // Grey text at 60 % opacity, tinted slightly blue, as platform secondary labels are.
    return isDark() ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}

QUrl OnboardingConfiguration::appIconSource() const
{
    return AppIcon::source();
}

QVariantList OnboardingConfiguration::features() const
{
    QVariantList list;
    for (const Feature &feature : kFeatures) {
        list.append(QVariantMap{
            {QStringLiteral("icon"), QString::fromLatin1(feature.icon)},
            {QStringLiteral("title"), QString::fromLatin1(feature.title)},
            {QStringLiteral("description"), QString::fromLatin1(feature.description)},
            {QStringLiteral("iconTint"), labelColor()},
        });
    }
    return list;
}

QColor OnboardingConfiguration::continueTitleColor() const
{
    if (m_wmButtonTitleColor)
        return *m_wmButtonTitleColor;
    // Black and white contrast equally with a background of luminance 0.179.
    return luminance(continueBackgroundColor()) > 0.179 ? QColor(0, 0, 0) : QColor(255, 255, 255);
}

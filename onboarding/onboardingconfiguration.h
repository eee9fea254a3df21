#pragma once

#include "assetcolors.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// Everything the onboarding page shows, fixed when the object is created (but for the contact
// link, which the page sets from the application's deployment): OnboardingView.qml makes a
// new one each time the page is created. Texts are
// shown as written (not translated). Colours come from the asset catalogue (AssetColors) for
// the appearance current at creation, with these fallbacks when the catalogue lacks a name:
//   second title line    "wm_color", else the secondary label colour
//   notice tint          "wm_color", else none (hasNoticeTint is false; the page uses its own)
//   continue background  "wm_color", else the label colour
//   continue title       "wm_button_title_color", else black or white, whichever reads on the
//                        background
// Main thread.
class OnboardingConfiguration : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool dark READ isDark CONSTANT)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor CONSTANT)
    Q_PROPERTY(QColor labelColor READ labelColor CONSTANT)
    Q_PROPERTY(QColor secondaryLabelColor READ secondaryLabelColor CONSTANT)

    Q_PROPERTY(QUrl appIconSource READ appIconSource CONSTANT)
    Q_PROPERTY(QString firstTitleLine READ firstTitleLine CONSTANT)
    Q_PROPERTY(QColor firstTitleColor READ firstTitleColor CONSTANT)
    Q_PROPERTY(QString secondTitleLine READ secondTitleLine CONSTANT)
    Q_PROPERTY(QColor secondTitleColor READ secondTitleColor CONSTANT)

    // Each entry: {"icon": symbol name, "title", "description", "iconTint": QColor}.
    Q_PROPERTY(QVariantList features READ features CONSTANT)
    // Sizes in points (pixels at scale 1). The spacing is the gap between feature rows in
    // units of the title size.
    Q_PROPERTY(qreal featureTitleFontSize READ featureTitleFontSize CONSTANT)
    Q_PROPERTY(qreal featureDescriptionFontSize READ featureDescriptionFontSize CONSTANT)
    Q_PROPERTY(qreal featureSpacing READ featureSpacing CONSTANT)

    Q_PROPERTY(QString noticeIcon READ noticeIcon CONSTANT)
    Q_PROPERTY(QString noticeText READ noticeText CONSTANT)
    Q_PROPERTY(QString noticeLinkTitle READ noticeLinkTitle CONSTANT)
    // The maker's contact page, a deployment value. Only http, https and mailto addresses are
    // kept; anything else (or nothing) leaves the link out.
    Q_PROPERTY(QUrl contactUrl READ noticeLink WRITE setContactUrl NOTIFY noticeLinkChanged)
    // Empty when there is no usable contact page; the page then hides the link.
    Q_PROPERTY(QUrl noticeLink READ noticeLink NOTIFY noticeLinkChanged)
    Q_PROPERTY(bool hasNoticeLink READ hasNoticeLink NOTIFY noticeLinkChanged)
    Q_PROPERTY(bool hasNoticeTint READ hasNoticeTint CONSTANT)
    Q_PROPERTY(QColor noticeTint READ noticeTint CONSTANT)

    Q_PROPERTY(QString continueTitle READ continueTitle CONSTANT)
    Q_PROPERTY(QColor continueTitleColor READ continueTitleColor CONSTANT)
    Q_PROPERTY(QColor continueBackgroundColor READ continueBackgroundColor CONSTANT)

public:
    static constexpr const char *fallbackDisplayName = "Skribbo AI";

    // The bundled colours, in the application's current appearance.
    explicit OnboardingConfiguration(QObject *parent = nullptr);
    OnboardingConfiguration(const AssetColors &colors, AssetColors::Appearance appearance,
                            QObject *parent = nullptr);

    void setContactUrl(const QUrl &url);

    // QGuiApplication::applicationDisplayName() when the application set one, else
    // "Skribbo AI". Qt has no query for "set": without a display name it reports the
    // application name (by default the executable's file name). So a display name counts as
    // set when it is not blank and differs from QCoreApplication::applicationName(); an
    // application that wants its application name shown must give it as the display name and
    // use another application name (or leave that one unset).
    static QString displayName();

    bool isDark() const { return m_appearance == AssetColors::Appearance::Dark; }
    QColor backgroundColor() const;
    QColor labelColor() const;
    QColor secondaryLabelColor() const;

    QUrl appIconSource() const;
    QString firstTitleLine() const { return QStringLiteral("Welcome to"); }
    QColor firstTitleColor() const { return labelColor(); }
    QString secondTitleLine() const { return m_secondTitleLine; }
    QColor secondTitleColor() const { return m_wmColor.value_or(secondaryLabelColor()); }

    QVariantList features() const;
    qreal featureTitleFontSize() const { return 17.0; }
    qreal featureDescriptionFontSize() const { return 17.0; }
    qreal featureSpacing() const { return 0.8; }

    QString noticeIcon() const { return QStringLiteral("heart"); }
    QString noticeText() const { return QStringLiteral("Developed and designed with passion"); }
    QString noticeLinkTitle() const { return QStringLiteral("Learn more..."); }
    QUrl noticeLink() const { return m_noticeLink; }
    bool hasNoticeLink() const { return !m_noticeLink.isEmpty(); }
    bool hasNoticeTint() const { return m_wmColor.has_value(); }
    QColor noticeTint() const { return m_wmColor.value_or(QColor()); }

    QString continueTitle() const { return QStringLiteral("Continue"); }
    QColor continueTitleColor() const;
    QColor continueBackgroundColor() const { return m_wmColor.value_or(labelColor()); }

signals:
    void noticeLinkChanged();

private:
    AssetColors::Appearance m_appearance;
    std::optional<QColor> m_wmColor;
    std::optional<QColor> m_wmButtonTitleColor;
    QString m_secondTitleLine;
    QUrl m_noticeLink;
};

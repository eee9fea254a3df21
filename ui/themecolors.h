#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// Contrast as the Web Content Accessibility Guidelines 2 measure it: the relative luminance
// of an sRGB colour (0 black to 1 white), and the ratio of two (1 to 21).
double relativeLuminance(const QColor &color);
double contrastRatio(const QColor &a, const QColor &b);
// `top` (with its alpha) painted over the opaque `below`.
QColor composite(const QColor &top, const QColor &below);

// The colours of the screen for a light or a dark desktop. The light set is the screen's own
// (the grey screen, white sheets); the dark one takes its greys from the same family. Text
// colours keep a contrast of 4.5:1 or more against every surface they are drawn on.
struct ThemeColors
{
    bool dark = false;
    QColor screen;        // behind everything
    QColor surface;       // sheets and dialogs
    QColor text;          // on screen and surface
    QColor secondaryText; // hints, on screen, surface and the strip
    QColor link;          // text buttons ("Get idea") on a sheet
    QColor strip;         // the strip of kept pictures, over the screen (translucent)
    QColor captionBand;   // the caption's backing over a picture (translucent)
    QColor captionText;   // on the band, whatever the picture beneath

    static ThemeColors lightSet();
    static ThemeColors darkSet();
    // Dark when the palette's window is darker than its text.
    static ThemeColors forPalette(const QPalette &palette);
};

// The colours for QML, following the application's palette as the desktop changes it.
class SystemTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor screen READ screen NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor link READ link NOTIFY changed)
    Q_PROPERTY(QColor strip READ strip NOTIFY changed)
    Q_PROPERTY(QColor captionBand READ captionBand NOTIFY changed)
    Q_PROPERTY(QColor captionText READ captionText NOTIFY changed)

public:
    static SystemTheme *create(QQmlEngine *, QJSEngine *);

    bool dark() const { return m_colors.dark; }
    QColor screen() const { return m_colors.screen; }
    QColor surface() const { return m_colors.surface; }
    QColor text() const { return m_colors.text; }
    QColor secondaryText() const { return m_colors.secondaryText; }
    QColor link() const { return m_colors.link; }
    QColor strip() const { return m_colors.strip; }
    QColor captionBand() const { return m_colors.captionBand; }
    QColor captionText() const { return m_colors.captionText; }

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SystemTheme();
    void update();

    ThemeColors m_colors;
};

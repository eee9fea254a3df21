#pragma once

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QString>
#include <optional>

// The application's named colours, kept in one catalogue: assets/colors.json, shipped in this
// module's resources. Each entry maps a name to "#RRGGBB" / "#AARRGGBB" (or any name QColor
// knows), or to {"any": colour, "dark": colour} when the colour changes with the appearance.
// A name that is absent, or whose value does not parse, has no colour: callers pick their own
// fallback.
class AssetColors
{
public:
    enum class Appearance { Light, Dark };

    static constexpr const char *wmColor = "wm_color";
    static constexpr const char *wmButtonTitleColor = "wm_button_title_color";

    // Resource path of the bundled catalogue.
    static QString bundledPath();

    // The bundled catalogue, read on first use (thread-safe initialisation; read-only after).
    static const AssetColors &bundled();

    // Parses a catalogue. A document that is not a JSON object yields an empty catalogue and a
    // bad entry is left out; either prints one line on standard output.
    static AssetColors fromJson(const QByteArray &json);

    // The appearance the application currently shows, judged from the window colour of the
    // application palette (dark when its lightness is below half). Main thread.
    static Appearance systemAppearance();

    // The colour for the appearance: a "dark" variant when asked for dark and present,
    // otherwise the "any" value.
    std::optional<QColor> color(const QString &name,
                                Appearance appearance = Appearance::Light) const;

private:
    struct Entry
    {
        QColor any;
        QColor dark; // invalid when the colour does not change with the appearance
    };
    QHash<QString, Entry> m_entries;
};

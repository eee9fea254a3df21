/*
 * Loads a catalogue of named colours from JSON, once for the bundled resource, and answers lookups
 * by name with an optional dark variant. fromJson checks the size and parses with a depth limit.
 * It keeps each key whose value is a colour string, or an object with a valid "any" and, if
 * present, a valid "dark". Each rejected key prints one error line and is left out. color then
 * picks dark when it is asked for and present, and any otherwise.
 */
#include "assetcolors.h"

#include "console.h"
#include "jsonparse.h"

#include <QFile>
#include <QGuiApplication>
#include <QPalette>

namespace {

// The catalogue holds a handful of names; anything this large is not one.
constexpr qint64 kMaxCatalogueBytes = 64 * 1024;

// A name maps to a colour or to an object of appearance variants: two levels are used,
// deeper entries are refused one by one.
constexpr int kMaxDepth = 8;

QColor parseColor(const nlohmann::json &value)
{
    if (!value.is_string())
        return {};
    // QColor::fromString yields an invalid colour for a string it does not recognise, and the
    // callers treat that as a rejection.
    return QColor::fromString(QString::fromStdString(value.get_ref<const std::string &>()));
}

} // namespace

QString AssetColors::bundledPath()
{
    return QStringLiteral(":/qt/qml/Sketchmind/Onboarding/assets/colors.json");
}

const AssetColors &AssetColors::bundled()
{
    // A function-local static: the file is read and parsed on the first call only, and later calls
    // share the result.
    static const AssetColors catalogue = [] {
        QFile file(bundledPath());
        if (!file.open(QIODevice::ReadOnly)) {
            printConsoleLine(lcOnboarding, ConsoleLevel::Error,
                             QStringLiteral("Asset colours: cannot open ") + bundledPath());
            return AssetColors();
        }
        // Reading one byte past the limit lets fromJson tell a file of exactly the limit from a
        // larger one, and refuse the larger one.
        return fromJson(file.read(kMaxCatalogueBytes + 1));
    }();
    return catalogue;
}

AssetColors AssetColors::fromJson(const QByteArray &json)
{
    AssetColors catalogue;
    if (json.size() > kMaxCatalogueBytes) {
        printConsoleLine(lcOnboarding, ConsoleLevel::Error,
                         QStringLiteral("Asset colours: catalogue larger than %1 bytes")
                             .arg(kMaxCatalogueBytes));
        return catalogue;
    }
    QString error;
    const std::optional<nlohmann::json> document = parseJsonLimited(json, kMaxDepth, &error);
    if (!document || !document->is_object()) {
        printConsoleLine(lcOnboarding, ConsoleLevel::Error,
                         QStringLiteral("Asset colours: not a JSON object (%1)")
                             .arg(document ? QString::fromLatin1(document->type_name()) : error));
        return catalogue;
    }
    for (const auto &[key, value] : document->items()) {
        const QString name = QString::fromStdString(key);
        Entry entry;
        if (value.is_object()) {
            // A missing "any" becomes a null JSON value, which parseColor rejects, so the whole
            // entry is dropped.
            entry.any = parseColor(value.value("any", nlohmann::json()));
            if (value.contains("dark")) {
                entry.dark = parseColor(value["dark"]);
                if (!entry.dark.isValid())
                    entry.any = QColor(); // a half-valid entry is not trusted at all
            }
        } else {
            entry.any = parseColor(value);
        }
        if (!entry.any.isValid()) {
            printConsoleLine(
                lcOnboarding, ConsoleLevel::Error,
                QStringLiteral("Asset colours: \"%1\" is not a colour").arg(oneLine(name, 80)));
            continue;
        }
        catalogue.m_entries.insert(name, entry);
    }
    return catalogue;
}

AssetColors::Appearance AssetColors::systemAppearance()
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // The palette's window colour stands for the theme: a lightness below one half counts as dark.
    return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

std::optional<QColor> AssetColors::color(const QString &name, Appearance appearance) const
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.constEnd())
        return std::nullopt;
    // An entry without a dark variant answers with any in both appearances.
    if (appearance == Appearance::Dark && it->dark.isValid())
        return it->dark;
    return it->any;
}

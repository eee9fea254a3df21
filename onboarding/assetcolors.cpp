#include "assetcolors.h"

#include "console.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>

namespace {

// The catalogue holds a handful of names; anything this large is not one.
constexpr qint64 kMaxCatalogueBytes = 64 * 1024;

QColor parseColor(const QJsonValue &value)
{
    if (!value.isString())
        return {};
    return QColor::fromString(value.toString());
}

} // namespace

QString AssetColors::bundledPath()
{
    return QStringLiteral(":/Sketchmind/Onboarding/assets/colors.json");
}

const AssetColors &AssetColors::bundled()
{
    static const AssetColors catalogue = [] {
        QFile file(bundledPath());
        if (!file.open(QIODevice::ReadOnly)) {
            printConsoleLine(QStringLiteral("Asset colours: cannot open ") + bundledPath());
            return AssetColors();
        }
        return fromJson(file.read(kMaxCatalogueBytes + 1));
    }();
    return catalogue;
}

AssetColors AssetColors::fromJson(const QByteArray &json)
{
    AssetColors catalogue;
    if (json.size() > kMaxCatalogueBytes) {
        printConsoleLine(QStringLiteral("Asset colours: catalogue larger than %1 bytes")
                             .arg(kMaxCatalogueBytes));
        return catalogue;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject()) {
        printConsoleLine(QStringLiteral("Asset colours: not a JSON object (%1)")
                             .arg(error.error == QJsonParseError::NoError ? QStringLiteral("array")
                                                                          : error.errorString()));
        return catalogue;
    }
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        Entry entry;
        if (it->isObject()) {
            const QJsonObject variants = it->toObject();
            entry.any = parseColor(variants.value(QLatin1String("any")));
            if (variants.contains(QLatin1String("dark"))) {
                entry.dark = parseColor(variants.value(QLatin1String("dark")));
                if (!entry.dark.isValid())
                    entry.any = QColor(); // a half-valid entry is not trusted at all
            }
        } else {
            entry.any = parseColor(*it);
        }
        if (!entry.any.isValid()) {
            printConsoleLine(
                QStringLiteral("Asset colours: \"%1\" is not a colour").arg(oneLine(it.key(), 80)));
            continue;
        }
        catalogue.m_entries.insert(it.key(), entry);
    }
    return catalogue;
}

AssetColors::Appearance AssetColors::systemAppearance()
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    return window.lightnessF() < 0.5 ? Appearance::Dark : Appearance::Light;
}

std::optional<QColor> AssetColors::color(const QString &name, Appearance appearance) const
{
    const auto it = m_entries.constFind(name);
    if (it == m_entries.constEnd())
        return std::nullopt;
    if (appearance == Appearance::Dark && it->dark.isValid())
        return it->dark;
    return it->any;
}

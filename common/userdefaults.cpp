#include "userdefaults.h"

#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

QSettings openSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Sketchmind"),
                     QStringLiteral("Sketchmind"));
}

bool commit(QSettings &settings)
{
    settings.sync();
    return settings.status() == QSettings::NoError;
}

} // namespace

QString UserDefaults::fileName()
{
    return openSettings().fileName();
}

std::optional<QVariant> UserDefaults::value(const QString &key)
{
    const QSettings settings = openSettings();
    QVariant v = settings.value(key);
    if (!v.isValid())
        return std::nullopt;
    return v;
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    QSettings settings = openSettings();
    // A file that does not parse is left alone rather than overwritten with this one key.
    if (settings.status() != QSettings::NoError)
        return false;
    settings.setValue(key, value);
    return commit(settings);
}

bool UserDefaults::removeValue(const QString &key)
{
    QSettings settings = openSettings();
    if (settings.status() != QSettings::NoError)
        return false;
    settings.remove(key);
    return commit(settings);
}

std::optional<bool> UserDefaults::boolValue(const QString &key)
{
    const std::optional<QVariant> v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::Bool)
        return v->toBool();
    // The INI file keeps every value as text.
    const QString text = v->toString().trimmed().toLower();
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString &key)
{
    const std::optional<QVariant> v = value(key);
    if (!v)
        return std::nullopt;
    bool ok = false;
    const double d = v->typeId() == QMetaType::QString ? v->toString().trimmed().toDouble(&ok)
                                                       : v->toDouble(&ok);
    if (!ok || !std::isfinite(d))
        return std::nullopt;
    return d;
}

std::optional<QString> UserDefaults::stringValue(const QString &key)
{
    const std::optional<QVariant> v = value(key);
    if (!v)
        return std::nullopt;
    if (v->typeId() == QMetaType::QString)
        return v->toString();
    // A hand-written "a, b" without quotes reads back from INI as a list of two.
    if (v->typeId() == QMetaType::QStringList)
        return v->toStringList().join(QStringLiteral(", "));
    return std::nullopt;
}

bool UserDefaults::isOnboarding()
{
    return boolValue(QString::fromLatin1(isOnboardingKey)).value_or(defaultIsOnboarding);
}

bool UserDefaults::setIsOnboarding(bool isOnboarding)
{
    return setValue(QString::fromLatin1(isOnboardingKey), isOnboarding);
}

QString UserDefaults::prompt()
{
    return stringValue(QString::fromLatin1(promptKey)).value_or(QString::fromLatin1(defaultPrompt));
}

bool UserDefaults::setPrompt(const QString &prompt)
{
    return setValue(QString::fromLatin1(promptKey), prompt);
}

double UserDefaults::strength()
{
    return std::clamp(doubleValue(QString::fromLatin1(strengthKey)).value_or(defaultStrength), 0.0,
                      1.0);
}

bool UserDefaults::setStrength(double strength)
{
    if (!std::isfinite(strength))
        return false;
    return setValue(QString::fromLatin1(strengthKey), std::clamp(strength, 0.0, 1.0));
}

bool UserDefaults::setApiKeyIsSaved(bool saved)
{
    return setValue(QString::fromLatin1(apiKeyIsSavedKey), saved);
}

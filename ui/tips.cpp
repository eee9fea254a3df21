#include "tips.h"

#include "console.h"
#include "userdefaults.h"

#include <QJSEngine>

#include <type_traits>

Tip DescriptionTip::tip()
{
    return {QStringLiteral("DescriptionTip"),
            QStringLiteral("Enhance Prompt Detail"),
            QStringLiteral("Modify description to better capture your artistic vision."),
            {}};
}

Tip StrengthTip::tip()
{
    return {QStringLiteral("StrengthTip"),
            QStringLiteral("Image-Text Balance"),
            QStringLiteral("Use slider to fine-tune the balance between the drawn image and the "
                           "description"),
            {TipRule{QLatin1String(showParameterId), false}}};
}

namespace {

const QList<Tip> &registry()
{
    static const QList<Tip> tips = {DescriptionTip::tip(), StrengthTip::tip()};
    return tips;
}

const QHash<QString, bool> &parameterDefaults()
{
    static const QHash<QString, bool> defaults = {
        {QLatin1String(StrengthTip::showParameterId), StrengthTip::showDefault}};
    return defaults;
}

} // namespace

Tips::ConfigurationOption Tips::ConfigurationOption::displayFrequency(DisplayFrequency frequency)
{
    ConfigurationOption option;
    option.m_kind = Kind::DisplayFrequency;
    option.m_value = int(frequency);
    return option;
}

Tips::ConfigurationOption Tips::ConfigurationOption::datastoreLocation(DatastoreLocation location)
{
    ConfigurationOption option;
    option.m_kind = Kind::DatastoreLocation;
    option.m_value = int(location);
    return option;
}

Tips::Tips(QObject *parent) : QObject(parent), m_parameters(parameterDefaults()) {}

std::optional<Tips::ConfigurationError> Tips::configure(const QList<ConfigurationOption> &options)
{
    if (m_configured)
        return ConfigurationError::AlreadyConfigured;
    for (const ConfigurationOption &option : options) {
        if (option.m_kind == ConfigurationOption::Kind::DisplayFrequency)
            m_displayFrequency = DisplayFrequency(option.m_value);
        // The application default is the only datastore there is.
    }
    for (const Tip &t : registry()) {
        if (UserDefaults::boolValue(closedKey(t.id)).value_or(false))
            m_closed.insert(t.id, true);
    }
    for (auto it = m_parameters.begin(); it != m_parameters.end(); ++it) {
        if (const std::optional<bool> stored = UserDefaults::boolValue(parameterKey(it.key())))
            it.value() = *stored;
    }
    m_configured = true;
    emit statusChanged();
    return std::nullopt;
}

bool Tips::configureForApplication()
{
    return !configure(
        {ConfigurationOption::displayFrequency(DisplayFrequency::Immediate),
         ConfigurationOption::datastoreLocation(DatastoreLocation::ApplicationDefault)});
}

QStringList Tips::tipIds()
{
    QStringList ids;
    for (const Tip &t : registry())
        ids.append(t.id);
    return ids;
}

std::optional<Tip> Tips::tip(const QString &tipId)
{
    for (const Tip &t : registry()) {
        if (t.id == tipId)
            return t;
    }
    return std::nullopt;
}

QString Tips::title(const QString &tipId) const
{
    const std::optional<Tip> t = tip(tipId);
    return t ? t->title : QString();
}

QString Tips::message(const QString &tipId) const
{
    const std::optional<Tip> t = tip(tipId);
    return t ? t->message : QString();
}

bool Tips::isEligible(const QString &tipId) const
{
    const std::optional<Tip> t = tip(tipId);
    if (!t || !m_configured || isClosed(tipId))
        return false;
    for (const TipRule &rule : t->rules) {
        if (parameter(rule.parameterId) != rule.requiredValue)
            return false;
    }
    return true;
}

bool Tips::shouldDisplay(const QString &tipId) const
{
    if (!isEligible(tipId))
        return false;
    for (const Tip &t : registry()) {
        if (t.id == tipId)
            return true;
        if (m_anchors.value(t.id) > 0 && isEligible(t.id))
            return false;
    }
    return false;
}

QStringList Tips::displayedTips() const
{
    QStringList ids;
    for (const Tip &t : registry()) {
        if (shouldDisplay(t.id))
            ids.append(t.id);
    }
    return ids;
}

QVariantMap Tips::displayed() const
{
    QVariantMap map;
    for (const Tip &t : registry())
        map.insert(t.id, shouldDisplay(t.id));
    return map;
}

void Tips::close(const QString &tipId)
{
    if (!m_configured || !tip(tipId) || isClosed(tipId))
        return;
    m_closed.insert(tipId, true);
    store(closedKey(tipId), true);
    emit statusChanged();
}

bool Tips::isClosed(const QString &tipId) const
{
    return m_closed.value(tipId, false);
}

void Tips::anchor(const QString &tipId)
{
    if (!tip(tipId))
        return;
    if (++m_anchors[tipId] == 1)
        emit statusChanged();
}

void Tips::releaseAnchor(const QString &tipId)
{
    auto it = m_anchors.find(tipId);
    if (it == m_anchors.end())
        return;
    if (--it.value() == 0) {
        m_anchors.erase(it);
        emit statusChanged();
    }
}

bool Tips::parameter(const QString &parameterId) const
{
    return m_parameters.value(parameterId, false);
}

void Tips::setParameter(const QString &parameterId, bool value)
{
    if (!m_parameters.contains(parameterId))
        return;
    if (m_configured)
        store(parameterKey(parameterId), value);
    if (m_parameters.value(parameterId) == value)
        return;
    m_parameters.insert(parameterId, value);
    emit statusChanged();
}

Tips *Tips::instance()
{
    static Tips tips(nullptr);
    return &tips;
}

// Qt 6.4 prefers a default constructor over create() for QML singletons.
static_assert(!std::is_default_constructible_v<Tips>);

Tips *Tips::create(QQmlEngine *, QJSEngine *)
{
    Tips *tips = instance();
    QJSEngine::setObjectOwnership(tips, QJSEngine::CppOwnership);
    return tips;
}

QString Tips::closedKey(const QString &tipId)
{
    return QStringLiteral("tips/") + tipId + QStringLiteral("/closed");
}

QString Tips::parameterKey(const QString &parameterId)
{
    return QStringLiteral("tips/parameters/") + parameterId;
}

void Tips::store(const QString &key, bool value)
{
    // The state in memory holds for this run even when the file cannot be written.
    if (!UserDefaults::setValue(key, value))
        printConsoleLine(lcUi, ConsoleLevel::Error,
                         QStringLiteral("Error saving tip state: ") + UserDefaults::fileName());
}

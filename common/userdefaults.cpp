#include "userdefaults.h"

#include "console.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Changes wait this long for more before they are written: typing a description writes
// once, not once per keystroke.
constexpr int kWriteDelayMs = 1000;

QSettings openSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Sketchmind"),
                     QStringLiteral("Sketchmind"));
}

// The parsed file and the changes not yet written. One per process.
class Store
{
public:
    static Store &instance()
    {
        static Store store;
        return store;
    }

    // Fixed for the process (Qt reads the config folder once); asking for it reads no values.
    QString fileName()
    {
        std::lock_guard lock(m_mutex);
        if (m_fileName.isEmpty())
            m_fileName = openSettings().fileName();
        return m_fileName;
    }

    std::optional<QVariant> value(const QString &key)
    {
        std::lock_guard lock(m_mutex);
        load();
        const auto it = m_values.constFind(key);
        if (it == m_values.cend())
            return std::nullopt;
        return *it;
    }

    // An empty value removes the key.
    bool set(const QString &key, const std::optional<QVariant> &value)
    {
        {
            std::lock_guard lock(m_mutex);
            load();
            if (m_unparsable)
                return false;
            if (value)
                m_values.insert(key, *value);
            else
                m_values.remove(key);
            m_pending.insert(key, value);
            if (m_writeScheduled)
                return true;
            m_writeScheduled = true;
        }
        scheduleWrite();
        return true;
    }

    bool flush()
    {
        // One writer at a time, so an older batch never lands after a newer one.
        std::lock_guard writing(m_writeMutex);
        QHash<QString, std::optional<QVariant>> batch;
        QString fileName;
        {
            std::lock_guard lock(m_mutex);
            m_writeScheduled = false;
            if (m_pending.isEmpty())
                return true;
            batch.swap(m_pending);
            fileName = m_fileName;
        }
        QSettings settings = openSettings();
        // Someone may have broken the file since it was read: leave it alone then too.
        bool ok = settings.status() == QSettings::NoError;
        if (ok) {
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                if (it.value())
                    settings.setValue(it.key(), *it.value());
                else
                    settings.remove(it.key());
            }
            settings.sync();
            ok = settings.status() == QSettings::NoError;
        }
        if (!ok) {
            printConsoleLine(QStringLiteral("Error saving settings: ") + fileName);
            std::lock_guard lock(m_mutex);
            // Newer changes made meanwhile win over the batch that failed.
            for (auto it = batch.cbegin(); it != batch.cend(); ++it)
                m_pending.insert(it.key(), it.value());
        }
        return ok;
    }

    void forget()
    {
        flush();
        std::lock_guard lock(m_mutex);
        m_loaded = false;
        m_values.clear();
        m_pending.clear();
    }

private:
    Store() = default;

    // Holds m_mutex.
    void load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        const QSettings settings = openSettings();
        m_fileName = settings.fileName();
        m_unparsable = settings.status() == QSettings::FormatError;
        m_values.clear();
        for (const QString &key : settings.allKeys())
            m_values.insert(key, settings.value(key));
    }

    void scheduleWrite()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) {
            flush();
            return;
        }
        {
            // The last changes are written on the way out, once hooked to this application.
            std::lock_guard lock(m_mutex);
            if (m_hookedApp != app) {
                m_hookedApp = app;
                qAddPostRoutine([] { Store::instance().flush(); });
                QObject::connect(app, &QCoreApplication::aboutToQuit, app,
                                 [] { Store::instance().flush(); });
            }
        }
        QMetaObject::invokeMethod(
            app, [app] { QTimer::singleShot(kWriteDelayMs, app, [] { Store::instance().flush(); }); },
            Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    std::mutex m_writeMutex;
    bool m_loaded = false;
    bool m_unparsable = false;
    bool m_writeScheduled = false;
    QPointer<QCoreApplication> m_hookedApp;
    QString m_fileName;
    QHash<QString, QVariant> m_values;
    QHash<QString, std::optional<QVariant>> m_pending;
};

} // namespace

QString UserDefaults::fileName()
{
    return Store::instance().fileName();
}

std::optional<QVariant> UserDefaults::value(const QString &key)
{
    return Store::instance().value(key);
}

bool UserDefaults::setValue(const QString &key, const QVariant &value)
{
    return Store::instance().set(key, value);
}

bool UserDefaults::removeValue(const QString &key)
{
    return Store::instance().set(key, std::nullopt);
}

bool UserDefaults::flush()
{
    return Store::instance().flush();
}

void UserDefaults::reload()
{
    Store::instance().forget();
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

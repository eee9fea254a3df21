#include "userdefaults.h"

#include "console.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Changes wait this long for more before they are written: typing a description writes
// once, not once per keystroke.
constexpr int kWriteDelayMs = 1000;

// Where QSettings keeps Sketchmind's INI file in the user scope, worked out without opening
// it: constructing a QSettings reads the whole file, whatever its size.
QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Sketchmind/Sketchmind.ini");
}

// Why the file at path is not one to read, or nothing: also nothing when there is no file,
// or something that is not a plain file (a folder: reading and writing fail on their own,
// and it is not ours to move). Reads at most maxFileBytes.
std::optional<QString> problemOfFileAt(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    if (info.size() > UserDefaults::maxFileBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(UserDefaults::maxFileBytes);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return UserDefaults::fileProblem(file.read(UserDefaults::maxFileBytes + 1));
}

// Renames the unreadable file to "<name>.corrupt-<UTC time>", with one line either way.
bool keepAside(const QString &path, const QString &problem)
{
    const QString base =
        path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString aside = base;
    for (int n = 1; QFileInfo::exists(aside) && n < 100; ++n)
        aside = base + QStringLiteral("~%1").arg(n);
    QFile file(path);
    if (!file.rename(aside)) {
        printConsoleLine(lcCommon, ConsoleLevel::Error,
                         QStringLiteral("Error: the settings file %1 cannot be read (%2) nor "
                                        "moved aside (%3); settings are not saved")
                             .arg(path, problem, file.errorString()));
        return false;
    }
    printConsoleLine(lcCommon, ConsoleLevel::Error,
                     QStringLiteral("The settings file cannot be read (%1): kept it as %2 and "
                                    "started from the defaults")
                         .arg(problem, aside));
    return true;
}

// The value of a digit in base 8 or 16, or -1.
int digitValue(char c, int base)
{
    if (c >= '0' && c <= '7')
        return c - '0';
    if (base == 16 && c >= '8' && c <= '9')
        return c - '0';
    if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

// The elements of an INI value as Qt's reader unescapes it (more than one when unquoted
// commas make it a list): quotes, backslash escapes ("\n" and the like, "\x" with hex
// digits, a backslash with octal digits, one before a line break that continues the line)
// and trailing spaces as Qt treats them.
QStringList iniValueElements(QByteArrayView value)
{
    static constexpr char escapes[][2] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'}, {'n', '\n'},
                                          {'r', '\r'}, {'t', '\t'},  {'v', '\v'}, {'"', '"'},
                                          {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    QStringList elements;
    QString current;
    bool quoted = false;    // inside quotes now
    bool wasQuoted = false; // the current element had quotes: its spaces stay
    qsizetype chopLimit = 0;
    qsizetype i = 0;
    const qsizetype size = value.size();
    const auto skipSpaces = [&] {
        while (i < size && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    bool chopAtEnd = true; // Qt skips it when the value ends inside an escape
    const auto chopSpaces = [&] {
        if (wasQuoted)
            return;
        while (current.size() > chopLimit && (current.endsWith(u' ') || current.endsWith(u'\t')))
            current.chop(1);
    };
    skipSpaces();
    while (i < size) {
        const char c = value[i];
        if (c == '\\') {
            if (++i >= size) {
                chopAtEnd = false;
                break;
            }
            const char e = value[i++];
            const auto *known = std::find_if(std::begin(escapes), std::end(escapes),
                                             [e](const char(&pair)[2]) { return pair[0] == e; });
            const auto digits = [&](int base) {
                char16_t code = 0;
                for (int d; i < size && (d = digitValue(value[i], base)) >= 0; ++i)
                    code = char16_t(code * base + d);
                current += QChar(code);
                chopAtEnd = i < size;
            };
            if (known != std::end(escapes)) {
                current += QLatin1Char(known[0][1]);
            } else if (e == 'x') {
                if (i < size && digitValue(value[i], 16) >= 0)
                    digits(16);
            } else if (digitValue(e, 8) >= 0) {
                --i;
                digits(8);
            } else if (e == '\n' || e == '\r') {
                if (i < size && (value[i] == '\n' || value[i] == '\r') && value[i] != e)
                    ++i;
            }
            chopLimit = current.size();
        } else if (c == '"') {
            ++i;
            wasQuoted = true;
            quoted = !quoted;
            if (!quoted)
                skipSpaces();
        } else if (c == ',' && !quoted) {
            chopSpaces();
            elements.append(current);
            current.clear();
            chopLimit = 0;
            wasQuoted = false;
            ++i;
            skipSpaces();
        } else {
            qsizetype j = i + 1;
            while (j < size && value[j] != '\\' && value[j] != '"' && value[j] != ',')
                ++j;
            current += QString::fromUtf8(value.sliced(i, j - i));
            i = j;
        }
    }
    if (chopAtEnd)
        chopSpaces();
    elements.append(current);
    return elements;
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

    // Fixed for the process (Qt reads the config folder once); asking for it reads nothing.
    QString fileName()
    {
        std::lock_guard lock(m_mutex);
        return fileNameLocked();
    }

    SettingsNotifier *notifier()
    {
        // Made once and never deleted: signals may come from any thread until the very end.
        static SettingsNotifier *const notifier = new SettingsNotifier;
        return notifier;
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
            if (m_refuseWrites)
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
        QHash<QString, QVariant> everything;
        QString fileName;
        {
            std::lock_guard lock(m_mutex);
            m_writeScheduled = false;
            if (m_pending.isEmpty())
                return true;
            batch.swap(m_pending);
            everything = m_values;
            fileName = fileNameLocked();
        }
        QString failure;
        // The file may have turned bad since it was read: kept aside like a bad file at start,
        // and then every value this process holds is written, not only the changes.
        bool whole = false;
        if (const auto problem = problemOfFileAt(fileName)) {
            if (keepAside(fileName, *problem))
                whole = true;
            else
                failure = QStringLiteral("the file there cannot be read nor moved aside");
        }
        if (failure.isEmpty()) {
            QSettings settings(fileName, QSettings::IniFormat);
            if (whole) {
                for (auto it = everything.cbegin(); it != everything.cend(); ++it)
                    settings.setValue(it.key(), it.value());
            } else {
                for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                    if (it.value())
                        settings.setValue(it.key(), *it.value());
                    else
                        settings.remove(it.key());
                }
            }
            settings.sync();
            if (settings.status() == QSettings::AccessError)
                failure = QFileInfo(fileName).isDir() ? QStringLiteral("a folder is in its place")
                                                      : QStringLiteral("it cannot be written");
        }
        if (failure.isEmpty())
            return true;
        const QString line =
            QStringLiteral("Error saving settings to %1: %2").arg(fileName, failure);
        printConsoleLine(lcCommon, ConsoleLevel::Error, line);
        {
            std::lock_guard lock(m_mutex);
            // Newer changes made meanwhile win over the batch that failed.
            for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
                if (!m_pending.contains(it.key()))
                    m_pending.insert(it.key(), it.value());
            }
        }
        emit notifier()->writeFailed(line);
        return false;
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
    QString fileNameLocked()
    {
        if (m_fileName.isEmpty())
            m_fileName = settingsPath();
        return m_fileName;
    }

    // Holds m_mutex. A bad file goes aside before anything is read from it.
    void load()
    {
        if (m_loaded)
            return;
        m_loaded = true;
        m_refuseWrites = false;
        m_values.clear();
        const QString path = fileNameLocked();
        if (const auto problem = problemOfFileAt(path)) {
            if (!keepAside(path, *problem))
                m_refuseWrites = true; // writing would replace the file
            return;
        }
        // Qt 6.4 reports a FormatError for a byte order mark, and reads the file all the
        // same: the check above is the one that counts.
        const QSettings settings(path, QSettings::IniFormat);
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
            app,
            [app] { QTimer::singleShot(kWriteDelayMs, app, [] { Store::instance().flush(); }); },
            Qt::QueuedConnection);
    }

    std::mutex m_mutex;
    std::mutex m_writeMutex;
    bool m_loaded = false;
    bool m_refuseWrites = false;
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

SettingsNotifier *UserDefaults::notifier()
{
    return Store::instance().notifier();
}

std::optional<QString> UserDefaults::fileProblem(QByteArrayView bytes)
{
    if (bytes.size() > maxFileBytes)
        return QStringLiteral("it is larger than %1 bytes").arg(maxFileBytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // Only valid UTF-8 comes back from UTF-16 as it went in: anything else became U+FFFD.
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return QStringLiteral("it is not UTF-8 text");
    for (const char c : bytes) {
        if (uchar(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return QStringLiteral("it holds control characters");
    }

    // The lines as Qt's INI reader splits them: a backslash takes the next character as it
    // is (a line break too, which continues the line), ";" outside quotes starts a comment.
    const qsizetype size = bytes.size();
    const auto isBreak = [&](qsizetype i) {
        return bytes[i] == '\n' || bytes[i] == '\r';
    };
    qsizetype i = 0;
    int line = 1;
    const auto skipLine = [&] {
        while (i < size && !isBreak(i))
            ++i;
    };
    while (i < size) {
        while (i < size && (bytes[i] == ' ' || bytes[i] == '\t'))
            ++i;
        if (i == size)
            break;
        if (isBreak(i)) {
            line += bytes[i] == '\n' || i + 1 == size || bytes[i + 1] != '\n';
            ++i;
            continue;
        }
        if (bytes[i] == ';') {
            skipLine();
            continue;
        }
        // One logical line, up to its end or a comment.
        const bool section = bytes[i] == '[';
        bool quoted = false;
        bool equals = false;
        bool closed = false;
        const int first = line;
        qsizetype valueStart = -1;
        qsizetype end = -1;
        while (i < size && !isBreak(i)) {
            const char c = bytes[i++];
            if (c == '\\') {
                if (i < size && isBreak(i)) {
                    const bool pair = i + 1 < size && isBreak(i + 1) && bytes[i + 1] != bytes[i];
                    i += pair ? 2 : 1;
                    ++line;
                } else if (i < size) {
                    ++i;
                }
            } else if (c == '"') {
                quoted = !quoted;
            } else if (c == '=' && !quoted) {
                if (!equals)
                    valueStart = i;
                equals = true;
            } else if (c == ']') {
                closed = true;
            } else if (c == ';' && !quoted) {
                end = i - 1;
                skipLine();
            }
        }
        if (end < 0)
            end = i;
        if (quoted)
            return QStringLiteral("line %1 leaves a quote open").arg(line);
        if (section && !closed)
            return QStringLiteral("line %1 opens a section it does not close").arg(first);
        if (!section && !equals)
            return QStringLiteral("line %1 is neither a section, a comment nor key=value")
                .arg(first);
        // Qt turns these back into values through QDataStream, which in Qt 6.4 allocates
        // whatever length the bytes claim (gigabytes from a few bytes). This store never
        // writes them: its values are text, numbers, Booleans and rectangles.
        if (!section) {
            for (const QString &element :
                 iniValueElements(QByteArrayView(bytes.data() + valueStart, end - valueStart))) {
                if ((element.startsWith(QLatin1String("@Variant(")) ||
                     element.startsWith(QLatin1String("@DateTime("))) &&
                    element.endsWith(u')'))
                    return QStringLiteral("line %1 holds a serialized value").arg(first);
            }
        }
    }
    return std::nullopt;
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

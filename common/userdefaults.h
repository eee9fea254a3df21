#pragma once

#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

// Tells the screen when a settings write failed, with the one-line reason (the same line the
// console gets). Emitted on the thread that wrote (the QCoreApplication's, for the delayed
// writes): connect with the default connection type.
class SettingsNotifier : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void writeFailed(const QString &reason);
};

// The persistent user-defaults store: one INI file in the user's config folder
// ($XDG_CONFIG_HOME/Sketchmind/Sketchmind.ini). An absent key differs from a stored false:
// the raw readers return std::nullopt for it, the typed helpers return the documented default.
//
// The file is parsed once per process, on first use; reads are served from memory (a map
// look-up under a mutex, no file I/O). A write updates memory at once and reaches the file
// later, coalesced: about a second after the first unwritten change, and at the latest when
// the application quits or its QCoreApplication is destroyed. Only changed keys are written,
// so values other processes wrote meanwhile are kept.
//
// A file that cannot be read as INI (see fileProblem) or is larger than maxFileBytes is
// never parsed and never overwritten: it is renamed aside to "<name>.corrupt-<UTC time>"
// with one console line, and the store starts from the defaults and saves as usual. The
// same happens when the file turns bad between a read and a write.
//
// Threads: any thread may call any function at any time. The delayed write runs on the
// QCoreApplication's thread (at once, on the calling thread, when there is none).
class UserDefaults
{
public:
    static constexpr const char *isOnboardingKey = "isOnboarding";
    static constexpr const char *promptKey = "prompt";
    static constexpr const char *strengthKey = "strength";
    static constexpr const char *apiKeyIsSavedKey = "apiKeyIsSaved";

    static constexpr bool defaultIsOnboarding = true;
    static constexpr const char *defaultPrompt = "Moon on a sea";
    static constexpr double defaultStrength = 0.73;

    // A settings file holds a few hundred bytes; one past this is not read at all.
    static constexpr qint64 maxFileBytes = 1024 * 1024;

    static QString fileName();

    // Why the bytes are not a settings file this store reads, as one line, or nothing. What
    // it accepts, Qt's INI reader reads without loss: UTF-8 text (a byte order mark allowed)
    // without control characters but tab and line breaks, whose lines are blank, comments
    // (";"), sections ("[name]") or "key=value" with every quote closed on its line.
    static std::optional<QString> fileProblem(QByteArrayView bytes);

    // Lives for the process; its signals come from whichever thread wrote.
    static SettingsNotifier *notifier();

    static std::optional<QVariant> value(const QString &key);
    // False when the store refuses writes: only when a bad file could not be renamed aside,
    // since writing would replace it. A failure to write the file later is printed as one
    // console line and reported through notifier().
    static bool setValue(const QString &key, const QVariant &value);
    static bool removeValue(const QString &key);

    // Writes unwritten changes now. False when the file could not be written (the changes
    // stay in memory and are tried again with the next write).
    static bool flush();
    // Writes unwritten changes, then forgets what was read: the next call parses the file
    // again. For tests that edit the file by hand.
    static void reload();

    // A stored value of the wrong kind (a hand-edited "maybe" for a Boolean, text for a number,
    // a non-finite number) reads as absent.
    static std::optional<bool> boolValue(const QString &key);
    static std::optional<double> doubleValue(const QString &key);
    static std::optional<QString> stringValue(const QString &key);

    static bool isOnboarding();
    static bool setIsOnboarding(bool isOnboarding);

    static QString prompt();
    static bool setPrompt(const QString &prompt);

    // The balance between sketch (0) and description (1). Reads and writes clamp into [0, 1];
    // a non-finite value is refused.
    static double strength();
    static bool setStrength(double strength);

    // Written only: nothing in the application reads it back.
    static bool setApiKeyIsSaved(bool saved);
};

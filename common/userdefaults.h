#pragma once

#include <QString>
#include <QVariant>
#include <optional>

// The persistent user-defaults store: one INI file in the user's config folder
// ($XDG_CONFIG_HOME/Sketchmind/Sketchmind.ini). An absent key differs from a stored false:
// the raw readers return std::nullopt for it, the typed helpers return the documented default.
//
// Threads: every call opens its own QSettings on the file; Qt serialises access to one file
// within the process and takes an advisory file lock across processes, so any thread may call
// any function at any time. Each call reads the file and each write syncs it (a few hundred
// microseconds): fine for settings, not for a per-frame loop.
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

    static QString fileName();

    static std::optional<QVariant> value(const QString &key);
    // Returns false when the file could not be written (the value is then not stored).
    static bool setValue(const QString &key, const QVariant &value);
    static bool removeValue(const QString &key);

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

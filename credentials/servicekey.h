#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The hosted service's key as the user typed it in the preferences. Kept in the keychain item
// the key record fills (ApiKey's service and account, {"apiKey": key}), so a typed key and a
// deployment's record share one place; where no keychain takes it, in memory for this
// session only. Never printed and never written to a file: the settings file only notes that
// a key is in the keychain ("serviceKeyEntered"), so nothing asks the keychain for a key that
// was never entered.
//
// Thread: GUI thread (the keychain's). Every completion runs there, after the call returned;
// one may run after the store is gone.
class ServiceKeyStore
{
public:
    enum class Kept { Keychain, SessionOnly };
    // `problem`: why the keychain did not take the key (then kept is SessionOnly); else empty.
    using Stored = std::function<void(Kept kept, const QString &problem)>;
    // `problem`: why the keychain could not delete its copy; empty when it is gone.
    using Removed = std::function<void(const QString &problem)>;
    // The key, if one was entered and can be read; `problem` says why one that was entered
    // cannot be read.
    using Read =
        std::function<void(const std::optional<QString> &key, Kept kept, const QString &problem)>;

    static constexpr const char *enteredKey = "serviceKeyEntered";

    ServiceKeyStore();

    // Surrounding white space (a pasted line break) is dropped; an empty key is refused.
    void store(const QString &key, Stored done);
    // Forgets this session's copy and deletes the keychain's.
    void remove(Removed done);
    // This session's copy when there is one (the keychain is then not asked again), else the
    // keychain's when a key was entered there.
    void read(Read done);

    // A key is kept: in the keychain, or for this session.
    bool hasKey() const;
    // The key is kept for this session only: no keychain took it.
    bool isSessionOnly() const;

private:
    struct State
    {
        std::optional<QString> key; // this session's copy
        Kept kept = Kept::Keychain;
    };
    std::shared_ptr<State> m_state;
};

/*
 * Keeps the typed service key in the system keychain, with an in-memory copy for the session and a
 * settings flag that marks a key as entered. store writes through Keychain::update and caches the
 * key whatever the keychain answers. read answers from that cache, skips the keychain when the
 * flag is false, and otherwise reads once and caches. Completions hold m_state by shared_ptr, so
 * they can still run after the store is destroyed.
 */
#include "servicekey.h"

#include "apikey.h"
#include "keychain.h"
#include "userdefaults.h"

#include <QCoreApplication>

namespace {

const QString service = QString::fromLatin1(ApiKey::keychainService);
const QString account = QString::fromLatin1(ApiKey::keychainAccount);
const QString entry = QString::fromLatin1(ApiKey::keychainEntry);

// A missing setting counts as not entered.
bool entered()
{
    return UserDefaults::boolValue(QString::fromLatin1(ServiceKeyStore::enteredKey))
        .value_or(false);
}

// Completions never run inside the call that asked for them.
void later(std::function<void()> call)
{
    // A queued call on the application object runs on its thread at a later event loop turn, after
    // the caller has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

} // namespace

ServiceKeyStore::ServiceKeyStore() : m_state(std::make_shared<State>()) {}

void ServiceKeyStore::store(const QString &typed, Stored done)
{
    const QString key = typed.trimmed();
    if (key.isEmpty()) {
        later([done = std::move(done)] {
            done(Kept::SessionOnly, QStringLiteral("the key is empty"));
        });
        return;
    }
    Keychain::update(
        service, account, {{entry, key}},
        [state = m_state, key, done = std::move(done)](const std::optional<QString> &problem) {
            // The key is cached even when the keychain refused it, so this session can still use
            // it.
            state->key = key;
            state->kept = problem ? Kept::SessionOnly : Kept::Keychain;
            // An older key may still be in the keychain: it is not this one.
            UserDefaults::setValue(QString::fromLatin1(enteredKey), !problem);
            done(state->kept, problem.value_or(QString()));
        });
}

void ServiceKeyStore::remove(Removed done)
{
    // Cleared at once, before the keychain answers, so a read started meanwhile finds neither the
    // copy nor the flag.
    m_state->key.reset();
    UserDefaults::setValue(QString::fromLatin1(enteredKey), false);
    Keychain::remove(service, account,
                     [done = std::move(done)](const std::optional<QString> &problem) {
                         done(problem.value_or(QString()));
                     });
}

void ServiceKeyStore::read(Read done)
{
    if (m_state->key) {
        later([state = m_state, done = std::move(done)] {
            done(state->key, state->kept, QString());
        });
        return;
    }
    if (!entered()) {
        later([done = std::move(done)] { done(std::nullopt, Kept::Keychain, QString()); });
        return;
    }
    Keychain::read(
        service, account,
        [state = m_state, done = std::move(done)](const std::optional<Keychain::Dictionary> &values,
                                                  const std::optional<QString> &problem) {
            // A failed read, or an item without the entry, gives an empty key and counts as no
            // key.
            const QString key = values ? values->value(entry) : QString();
            if (key.isEmpty()) {
                done(std::nullopt, Kept::Keychain,
                     problem.value_or(QStringLiteral("the keychain holds no key")));
                return;
            }
            // Read once: later connections of this session ask no keychain, so
            // no unlock prompt comes back.
            if (!state->key) {
                state->key = key;
                state->kept = Kept::Keychain;
            }
            done(state->key, state->kept, QString());
        });
}

bool ServiceKeyStore::hasKey() const
{
    return m_state->key.has_value() || entered();
}

bool ServiceKeyStore::isSessionOnly() const
{
    return m_state->key && m_state->kept == Kept::SessionOnly;
}

#pragma once

#include "recordstore.h"

#include <QString>
#include <functional>
#include <optional>

// Fetches the inference service key from the public record store at every launch, keeps a copy
// in the system keychain, notes "apiKeyIsSaved" in the user defaults and hands the key over in
// memory. Holds no state between fetches; the stored copy is never read back.
//
// Threads: fetchKey returns at once (call it on the GUI thread). The lookup's handler, the
// keychain update, the user-defaults write and the completion all run on the credentials
// thread (credentialsthread.h), never on the GUI thread.
class ApiKey
{
public:
    // Called at most once per fetch, only on full success, on the credentials thread. It may
    // run after this ApiKey is gone: guard what it captures.
    using Completion = std::function<void(const QString &key)>;
    // Receives each console line; the default writes it to standard output. Called on the
    // credentials thread.
    using Printer = std::function<void(const QString &line)>;

    static constexpr const char *keychainService = "co.brightfen.skribbo-ai";
    static constexpr const char *keychainAccount = "Skribo AI";
    static constexpr const char *keychainEntry = "apiKey";
    static constexpr const char *recordField = "fal_key";

    explicit ApiKey(RecordStoreConfig config, Printer printer = {});

    void fetchKey(Completion completion) const;

    // The lookup handler: the console line with the error argument, the checks in their order
    // (record, field "fal_key" present, a string, not empty, no error), then the keychain update
    // and, once it succeeded, the flag and the completion.
    static void handleRecord(const std::optional<PublicRecord> &record,
                             const std::optional<RecordStoreError> &error, Completion completion,
                             Printer printer);

    // "API key record fetch error: none" or with the error's description. Never holds the key,
    // the token or a URL.
    static QString errorArgumentLine(const std::optional<RecordStoreError> &error);

private:
    RecordStoreConfig m_config;
    Printer m_printer;
};

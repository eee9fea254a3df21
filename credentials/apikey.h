#pragma once

#include "recordstore.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// Fetches the inference service key from the public record store, keeps a copy in the system
// keychain, notes "apiKeyIsSaved" in the user defaults and hands the key over in memory. The
// stored copy is never read back. Without a keychain that takes it (no Secret Service, a
// keyring the user would not unlock) the key is still handed over, for this session only; the
// keychain is then not asked again while this ApiKey lives, so no unlock prompt comes back
// with every fetch.
//
// Threads: call fetchKey on the GUI thread; it returns at once. The lookup and the keychain
// update are asynchronous there, and the printer, the completion and the failure handler all
// run on that thread too.
class ApiKey
{
public:
    // Called at most once per fetch, only when a usable key was found. It may run after this
    // ApiKey is gone: guard what it captures.
    using Completion = std::function<void(const QString &key)>;

    // Called just before the completion when the keychain did not take the key: it is used
    // for this session only.
    using SessionOnlyHandler = std::function<void()>;

    // Why a fetch ended without a key.
    enum class Failure {
        Unreachable,  // no answer from the record store in time
        ServiceError, // an answer that is not a lookup result (HTTP error, malformed, too large)
        NotFound,     // no such record, or a record without a usable "fal_key"
    };
    // Called at most once per fetch, only when it fails, after its console lines.
    using FailureHandler = std::function<void(Failure)>;

    // Receives each console line; the default writes it to standard output.
    using Printer = std::function<void(const QString &line)>;

    static constexpr const char *keychainService = "co.brightfen.skribbo-ai";
    static constexpr const char *keychainAccount = "Skribo AI";
    static constexpr const char *keychainEntry = "apiKey";
    static constexpr const char *recordField = "fal_key";

    explicit ApiKey(RecordStoreConfig config, Printer printer = {});

    // One attempt. A failure that prints exactly the lines of the attempt before it prints
    // nothing, so a caller that retries adds no console line per attempt; a success always
    // prints.
    void fetchKey(Completion completion, FailureHandler failed = {},
                  SessionOnlyHandler sessionOnly = {}) const;

    // Why the keychain refused the key, kept so that it is asked only once; empty while it has
    // not refused.
    using KeychainRefusal = std::shared_ptr<QString>;

    // The lookup handler: the console line with the error argument when there is one, the
    // checks in their order (record, field "fal_key" present, a string, not empty, no error),
    // then the keychain update and, once it succeeded, the flag and the completion. A failed
    // update prints its line, notes the refusal, and hands the key over for this session
    // only; with a refusal already noted the keychain is not asked and the same line is
    // printed.
    static void handleRecord(const std::optional<PublicRecord> &record,
                             const std::optional<RecordStoreError> &error, Completion completion,
                             FailureHandler failed, Printer printer,
                             SessionOnlyHandler sessionOnly = {},
                             KeychainRefusal refusal = std::make_shared<QString>());

    // "API key record fetch error: " and the error's description. Never holds the key, the
    // token or a URL. A lookup without an error prints no such line.
    static QString errorArgumentLine(const RecordStoreError &error);

    static Failure failureOf(const RecordStoreError &error);

private:
    RecordStoreConfig m_config;
    Printer m_printer;
    // The lines of the last failed attempt; empty after a success.
    std::shared_ptr<QStringList> m_lastFailureLines = std::make_shared<QStringList>();
    KeychainRefusal m_keychainRefusal = std::make_shared<QString>();
};

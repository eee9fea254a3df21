#include "apikey.h"

#include "console.h"
#include "keychain.h"
#include "userdefaults.h"

ApiKey::ApiKey(RecordStoreConfig config, Printer printer)
    : m_config(std::move(config)),
      m_printer(printer ? std::move(printer) : consolePrinter(lcCredentials))
{}

void ApiKey::fetchKey(Completion completion, FailureHandler failed,
                      SessionOnlyHandler sessionOnly) const
{
    // The attempt's lines are held until it ends, then printed unless they repeat the last
    // failure word for word.
    auto lines = std::make_shared<QStringList>();
    const auto flush = [lines, last = m_lastFailureLines, printer = m_printer](bool failure) {
        if (!failure || *lines != *last) {
            for (const QString &line : *lines)
                printer(line);
        }
        *last = failure ? *lines : QStringList();
    };
    RecordStore::fetchRecord(
        m_config, [lines, flush, completion = std::move(completion), failed = std::move(failed),
                   sessionOnly = std::move(sessionOnly),
                   refusal = m_keychainRefusal](const std::optional<PublicRecord> &record,
                                                const std::optional<RecordStoreError> &error) {
            handleRecord(
                record, error,
                [flush, completion](const QString &key) {
                    flush(false);
                    if (completion)
                        completion(key);
                },
                [flush, failed](Failure failure) {
                    flush(true);
                    if (failed)
                        failed(failure);
                },
                [lines](const QString &line) { lines->append(line); }, sessionOnly, refusal);
        });
}

QString ApiKey::errorArgumentLine(const RecordStoreError &error)
{
    return QStringLiteral("API key record fetch error: ") + error.description;
}

ApiKey::Failure ApiKey::failureOf(const RecordStoreError &error)
{
    using Kind = RecordStoreError::Kind;
    switch (error.kind) {
    case Kind::Transport:
    case Kind::Timeout:
        return Failure::Unreachable;
    case Kind::Record:
        return Failure::NotFound;
    case Kind::Configuration:
    case Kind::Http:
    case Kind::TooLarge:
    case Kind::Malformed:
        break;
    }
    return Failure::ServiceError;
}

void ApiKey::handleRecord(const std::optional<PublicRecord> &record,
                          const std::optional<RecordStoreError> &error, Completion completion,
                          FailureHandler failed, Printer printer, SessionOnlyHandler sessionOnly,
                          KeychainRefusal refusal)
{
    if (error)
        printer(errorArgumentLine(*error));

    const RecordField *field = record ? record->field(QString::fromLatin1(recordField)) : nullptr;
    if (!record || !field || !field->isString() || field->string().isEmpty() || error) {
        printer(QStringLiteral("Error fetching API Key"));
        if (failed)
            failed(error ? failureOf(*error) : Failure::NotFound);
        return;
    }
    const QString key = field->string();

    const auto stored = [key, completion = std::move(completion), printer = std::move(printer),
                         sessionOnly = std::move(sessionOnly),
                         refusal](const std::optional<QString> &failure) {
        if (failure) {
            *refusal = *failure;
            printer(QStringLiteral("Error storing API API Key into Keychain: ") + *failure);
            if (sessionOnly)
                sessionOnly();
        } else {
            UserDefaults::setApiKeyIsSaved(true);
        }
        if (completion)
            completion(key);
    };
    if (refusal && !refusal->isEmpty()) {
        stored(*refusal);
        return;
    }
    const Keychain::Dictionary content{{QString::fromLatin1(keychainEntry), key}};
    Keychain::update(QString::fromLatin1(keychainService), QString::fromLatin1(keychainAccount),
                     content, stored);
}

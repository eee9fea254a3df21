#include "apikey.h"

#include "console.h"
#include "keychain.h"
#include "userdefaults.h"

ApiKey::ApiKey(RecordStoreConfig config, Printer printer)
    : m_config(std::move(config)), m_printer(printer ? std::move(printer) : printConsoleLine)
{}

void ApiKey::fetchKey(Completion completion) const
{
    RecordStore::fetchRecord(m_config, [completion = std::move(completion), printer = m_printer](
                                           const std::optional<PublicRecord> &record,
                                           const std::optional<RecordStoreError> &error) {
        handleRecord(record, error, completion, printer);
    });
}

QString ApiKey::errorArgumentLine(const std::optional<RecordStoreError> &error)
{
    return QStringLiteral("API key record fetch error: ") +
           (error ? error->description : QStringLiteral("none"));
}

void ApiKey::handleRecord(const std::optional<PublicRecord> &record,
                          const std::optional<RecordStoreError> &error, Completion completion,
                          Printer printer)
{
    printer(errorArgumentLine(error));

    const RecordField *field = record ? record->field(QString::fromLatin1(recordField)) : nullptr;
    if (!record || !field || !field->isString() || field->string().isEmpty() || error) {
        printer(QStringLiteral("Error fetching API Key"));
        return;
    }
    const QString key = field->string();

    const Keychain::Dictionary content{{QString::fromLatin1(keychainEntry), key}};
    Keychain::update(
        QString::fromLatin1(keychainService), QString::fromLatin1(keychainAccount), content,
        [key, completion = std::move(completion),
         printer = std::move(printer)](const std::optional<QString> &failure) {
            if (failure) {
                printer(QStringLiteral("Error storing API API Key into Keychain: ") + *failure);
                return;
            }
            UserDefaults::setApiKeyIsSaved(true);
            completion(key);
        });
}

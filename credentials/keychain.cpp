#include "keychain.h"

#include "console.h"
#include "jsonparse.h"

#include <nlohmann/json.hpp>
#include <qt6keychain/keychain.h>

namespace {

QString describe(const QKeychain::Job *job)
{
    const QString text = oneLine(job->errorString());
    if (!text.trimmed().isEmpty())
        return text;
    return QStringLiteral("keychain error %1").arg(int(job->error()));
}

} // namespace

QByteArray Keychain::encode(const Dictionary &values)
{
    nlohmann::json object = nlohmann::json::object();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        object[it.key().toStdString()] = it.value().toStdString();
    return QByteArray::fromStdString(
        object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<Keychain::Dictionary> Keychain::decode(const QByteArray &text)
{
    // The item holds one flat object.
    const std::optional<nlohmann::json> object = parseJsonLimited(text, 1);
    if (!object)
        return std::nullopt;
    if (!object->is_object())
        return std::nullopt;
    Dictionary values;
    for (const auto &[key, value] : object->items()) {
        if (!value.is_string())
            return std::nullopt;
        values.insert(QString::fromStdString(key),
                      QString::fromStdString(value.get_ref<const std::string &>()));
    }
    return values;
}

void Keychain::update(const QString &service, const QString &account, const Dictionary &values,
                      UpdateCompletion completion)
{
    const QByteArray text = encode(values);
    auto *job = new QKeychain::WritePasswordJob(service);
    job->setKey(account);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    job->setTextData(QString::fromUtf8(text));
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [completion = std::move(completion)](QKeychain::Job *j) {
                         if (j->error() != QKeychain::NoError)
                             completion(describe(j));
                         else
                             completion(std::nullopt);
                     });
    job->start();
}

void Keychain::read(const QString &service, const QString &account, ReadCompletion completion)
{
    auto *job = new QKeychain::ReadPasswordJob(service);
    job->setKey(account);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [completion = std::move(completion)](QKeychain::Job *j) {
                         if (j->error() != QKeychain::NoError) {
                             completion(std::nullopt, describe(j));
                             return;
                         }
                         const auto *readJob = static_cast<QKeychain::ReadPasswordJob *>(j);
                         std::optional<Dictionary> values = decode(readJob->binaryData());
                         if (!values)
                             completion(std::nullopt,
                                        QStringLiteral("the keychain item is not a dictionary "
                                                       "of strings"));
                         else
                             completion(values, std::nullopt);
                     });
    job->start();
}

void Keychain::remove(const QString &service, const QString &account, UpdateCompletion completion)
{
    auto *job = new QKeychain::DeletePasswordJob(service);
    job->setKey(account);
    job->setInsecureFallback(false);
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [completion = std::move(completion)](QKeychain::Job *j) {
                         if (j->error() != QKeychain::NoError &&
                             j->error() != QKeychain::EntryNotFound)
                             completion(describe(j));
                         else
                             completion(std::nullopt);
                     });
    job->start();
}

#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <optional>

// The system keychain: the Secret Service (gnome-keyring, KWallet) through qtkeychain.
// An item is addressed by a service and an account and holds a dictionary of strings, kept as
// one JSON object text ({"apiKey": "..."}).
//
// Threads: qtkeychain queues its jobs in one process-wide, unsynchronised executor, so every
// call must come from one thread, the GUI thread; jobs are asynchronous D-Bus calls and their
// completions run there too. The functions return at once. There is no insecure fallback:
// without a reachable Secret Service an operation fails.
class Keychain
{
public:
    using Dictionary = QMap<QString, QString>;
    // errorDescription is absent on success.
    using UpdateCompletion = std::function<void(const std::optional<QString> &errorDescription)>;
    using ReadCompletion = std::function<void(const std::optional<Dictionary> &values,
                                              const std::optional<QString> &errorDescription)>;

    // Creates the item or replaces an existing one for the same service and account.
    static void update(const QString &service, const QString &account, const Dictionary &values,
                       UpdateCompletion completion);

    static void read(const QString &service, const QString &account, ReadCompletion completion);

    // Deletes the item; one that is not there counts as deleted.
    static void remove(const QString &service, const QString &account, UpdateCompletion completion);

    static QByteArray encode(const Dictionary &values);
    // Absent unless text is a JSON object whose values are all strings.
    static std::optional<Dictionary> decode(const QByteArray &text);
};

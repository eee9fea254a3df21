#pragma once

#include <QMap>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

// Where the public, read-only record store lives. Shaped after CloudKit Web Services, so a
// deployment can point it at a real container:
//   POST <baseUrl>/database/1/<container>/<environment>/public/records/lookup?ckAPIToken=<apiToken>
// apiToken is a secret of the deployment: it is never printed, neither is a URL carrying it.
struct RecordStoreConfig
{
    QUrl baseUrl;
    QString container;
    QString environment;
    QString apiToken;
    QString recordName;
    // From sending the request to the last byte of the answer.
    std::chrono::milliseconds timeout{30000};
    qint64 maxResponseBytes = 1 << 20;
};

// One typed field of a record: {"value": ..., "type": "STRING"}; "type" may be missing.
struct RecordField
{
    nlohmann::json value;
    std::optional<QString> type;

    // A JSON string whose type, when given, is "STRING" (a "BYTES" field is base64 text, not a
    // string).
    bool isString() const;
    QString string() const; // empty unless isString()
};

struct PublicRecord
{
    QString recordName;
    // Fields whose value is present and not null.
    QMap<QString, RecordField> fields;

    const RecordField *field(const QString &name) const;
};

struct RecordStoreError
{
    enum class Kind {
        Configuration, // refused before sending: bad or insecure configuration
        Transport,     // no HTTP answer: refused, unreachable, reset, TLS
        Timeout,       // no complete answer within RecordStoreConfig::timeout
        Http,          // an answer with a status other than 2xx (redirects are not followed)
        TooLarge,      // answer longer than RecordStoreConfig::maxResponseBytes
        Malformed,     // 2xx answer that does not parse or has not the lookup's shape
        Record,        // per-record error, e.g. serverErrorCode "NOT_FOUND"
    };
    Kind kind = Kind::Transport;
    int httpStatus = 0;
    QString serverErrorCode;
    // One line, holds neither the API token nor the URL.
    QString description;
};

// Result of a lookup: exactly one of record and error is present. A per-record error for the
// requested name wins over a record of the same name in the same answer, and the body of a
// non-2xx answer is never read as a record.
struct RecordLookupResult
{
    std::optional<PublicRecord> record;
    std::optional<RecordStoreError> error;
};

class RecordStore
{
public:
    using Handler = std::function<void(const std::optional<PublicRecord> &record,
                                       const std::optional<RecordStoreError> &error)>;

    // Looks up config.recordName in the public database. Returns at once; the handler is called
    // exactly once, later, on the calling thread (which must run an event loop), unless the
    // application quits first.
    static void fetchRecord(const RecordStoreConfig &config, Handler handler);

    // https, or http for a loopback host (127.0.0.0/8, ::1, "localhost").
    static bool isAllowedBaseUrl(const QUrl &baseUrl);
    static std::optional<RecordStoreError> checkConfig(const RecordStoreConfig &config);
    // Carries the token: never print it.
    static QUrl lookupUrl(const RecordStoreConfig &config);
    static QByteArray lookupBody(const QString &recordName);
    // Reads the body of a 2xx answer.
    static RecordLookupResult parseLookupAnswer(const QByteArray &body, const QString &recordName,
                                                const QString &apiToken);
};

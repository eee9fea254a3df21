/*
 * Looks up one record in a CloudKit-shaped public database over HTTP. fetchRecord checks the
 * configuration with checkConfig, then posts lookupBody to lookupUrl. The answer's bytes collect
 * in a shared PendingLookup, and a timer or a size cap may abort the reply before it ends. On
 * finished, finishLookup settles the outcome in a fixed order: timeout, oversize, no HTTP status,
 * non-2xx, broken body. Only then is a 2xx body parsed with parseLookupAnswer. Each error
 * description is built from fixed wording, a code matched against a plain pattern, or server text
 * passed through scrub.
 */
#include "recordstore.h"

#include "console.h"
#include "jsonparse.h"
#include "transport.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <memory>

namespace {

// Deep enough for any lookup answer; shallow enough to keep parsing off the stack limits.
constexpr int maxJsonDepth = 64;

// httpStatus and serverErrorCode keep their defaults here; callers that know them set them
// afterwards.
RecordStoreError makeError(RecordStoreError::Kind kind, const QString &description)
{
    RecordStoreError error;
    error.kind = kind;
    error.description = description;
    return error;
}

// Server-supplied text may echo what we sent; the token must never reach the console.
QString scrub(const QString &text, const QString &apiToken)
{
    QString result = oneLine(text);
    if (!apiToken.isEmpty()) {
        result.replace(apiToken, QStringLiteral("<token>"));
        // The percent-encoded form is replaced as well, because the URL carries the token that
        // way: a token "a b" would appear in an echoed query as "a%20b".
        result.replace(QString::fromLatin1(QUrl::toPercentEncoding(apiToken)),
                       QStringLiteral("<token>"));
    }
    return result;
}

// Everything outside the unreserved set is escaped, '/' included, so a container, environment or
// token stays within one path segment or one query value.
QString percentEncoded(const QString &segment)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(segment));
}

// Our own words: QNetworkReply::errorString() quotes the request URL, which carries the token.
QString describeTransportError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return QStringLiteral("proxy failure");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("malformed HTTP answer");
    // Any other code is shown only by its enum number, never by errorString().
    default:
        return QStringLiteral("network error %1").arg(int(error));
    }
}

QString describeDuration(std::chrono::milliseconds duration)
{
    // Whole seconds read better: 30000 ms gives "30 s", while 1500 ms stays "1500 ms".
    if (duration.count() % 1000 == 0)
        return QStringLiteral("%1 s").arg(duration.count() / 1000);
    return QStringLiteral("%1 ms").arg(duration.count());
}

// CloudKit error bodies name a code such as "AUTHENTICATION_FAILED"; only such a plain code is
// kept from a failed answer.
QString serverErrorCodeOf(const QByteArray &body)
{
    // A body that does not parse, is not an object, or lacks a string serverErrorCode yields an
    // empty code, and finishLookup then adds nothing to the description.
    const std::optional<nlohmann::json> json = parseJsonLimited(body, maxJsonDepth);
    if (!json || !json->is_object())
        return {};
    const auto it = json->find("serverErrorCode");
    if (it == json->end() || !it->is_string())
        return {};
    const QString code = QString::fromStdString(it->get<std::string>());
    // One upper-case letter followed by at most 63 upper-case letters or underscores: "NOT_FOUND"
    // passes, while "not found" or a code with digits is dropped.
    static const QRegularExpression plainCode(QStringLiteral("^[A-Z][A-Z_]{0,63}$"));
    return plainCode.match(code).hasMatch() ? code : QString();
}

// State shared by the readyRead, timeout and finished lambdas of one lookup, held by shared_ptr so
// it outlives fetchRecord. The flags record why an abort happened, since after abort() the reply's
// own error does not tell a timeout from an oversize answer.
struct PendingLookup
{
    QByteArray body;
    bool timedOut = false;
    bool tooLarge = false;
};

RecordLookupResult finishLookup(QNetworkReply *reply, const PendingLookup &pending,
                                const RecordStoreConfig &config)
{
    using Kind = RecordStoreError::Kind;
    // The flags are checked before the reply, because after abort() the status and error describe
    // the cancellation rather than its cause.
    if (pending.timedOut)
        return {std::nullopt,
                makeError(Kind::Timeout, QStringLiteral("the record store did not answer within %1")
                                             .arg(describeDuration(config.timeout)))};
    if (pending.tooLarge)
        return {std::nullopt,
                makeError(Kind::TooLarge, QStringLiteral("the record store answer exceeds %1 bytes")
                                              .arg(config.maxResponseBytes))};

    // Without a status attribute no HTTP head arrived, so the reply's network error is the only
    // thing left to report.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        return {std::nullopt,
                makeError(Kind::Transport, QStringLiteral("the record store is unreachable: %1")
                                               .arg(describeTransportError(reply->error())))};
    }
    const int code = status.toInt();
    // A 3xx lands here too, since redirects are manual; its body is only searched for a server
    // code and is never read as a record.
    if (code < 200 || code > 299) {
        RecordStoreError error =
            makeError(Kind::Http, QStringLiteral("the record store answered HTTP %1").arg(code));
        error.httpStatus = code;
        error.serverErrorCode = serverErrorCodeOf(pending.body);
        if (!error.serverErrorCode.isEmpty())
            error.description += QStringLiteral(" (%1)").arg(error.serverErrorCode);
        return {std::nullopt, error};
    }
    if (reply->error() != QNetworkReply::NoError) {
        // A 2xx head followed by a broken body.
        return {std::nullopt,
                makeError(Kind::Transport, QStringLiteral("the record store answer broke off: %1")
                                               .arg(describeTransportError(reply->error())))};
    }
    RecordLookupResult result =
        RecordStore::parseLookupAnswer(pending.body, config.recordName, config.apiToken);
    // A Malformed or Record error from a 2xx answer still carries the status it came with.
    if (result.error)
        result.error->httpStatus = code;
    return result;
}

} // namespace

bool RecordField::isString() const
{
    // A missing type counts as a string. A type present but not text was stored as an empty
    // QString, which fails the STRING test.
    return value.is_string() && (!type || *type == u"STRING");
}

QString RecordField::string() const
{
    if (!isString())
        return {};
    return QString::fromStdString(value.get_ref<const std::string &>());
}

const RecordField *PublicRecord::field(const QString &name) const
{
    const auto it = fields.constFind(name);
    // The pointer refers into fields and stays usable only while the record is alive and its map
    // unchanged.
    return it == fields.cend() ? nullptr : &it.value();
}

bool RecordStore::isAllowedBaseUrl(const QUrl &baseUrl)
{
    const QString scheme = baseUrl.scheme().toLower();
    // The scheme is compared case-insensitively; anything transportProblem reports refuses the
    // URL, whatever the scheme.
    return (scheme == u"https" || scheme == u"http") && !transportProblem(baseUrl);
}

std::optional<RecordStoreError> RecordStore::checkConfig(const RecordStoreConfig &config)
{
    using Kind = RecordStoreError::Kind;
    const QUrl &base = config.baseUrl;
    // Only scheme, host, port and path may be set: lookupUrl appends to the path and replaces the
    // query, so any other part would be overwritten or would go out with the request.
    if (!base.isValid() || base.host().isEmpty() || base.hasQuery() || base.hasFragment() ||
        !base.userInfo().isEmpty())
        return makeError(Kind::Configuration,
                         QStringLiteral("the record store URL is not a plain base URL"));
    if (!isAllowedBaseUrl(base))
        return makeError(Kind::Configuration,
                         QStringLiteral("the record store URL must use https (http only for a "
                                        "loopback host); no request sent"));
    const auto lacks = [](const char *what) {
        return makeError(
            Kind::Configuration,
            QStringLiteral("the record store configuration lacks %1").arg(QLatin1String(what)));
    };
    // Each name becomes exactly one path segment, so it may be neither empty nor hold a slash.
    if (config.container.isEmpty() || config.container.contains(u'/'))
        return lacks("a container");
    if (config.environment.isEmpty() || config.environment.contains(u'/'))
        return lacks("an environment");
    if (config.apiToken.isEmpty())
        return lacks("an API token");
    if (config.recordName.isEmpty())
        return lacks("a record name");
    // A zero timeout would abort at once, and a zero byte cap would reject any non-empty answer.
    if (config.timeout.count() <= 0 || config.maxResponseBytes <= 0)
        return lacks("positive limits");
    return std::nullopt;
}

QUrl RecordStore::lookupUrl(const RecordStoreConfig &config)
{
    QUrl url = config.baseUrl;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    path += QStringLiteral("/database/1/%1/%2/public/records/lookup")
                .arg(percentEncoded(config.container), percentEncoded(config.environment));
    // TolerantMode takes the already encoded path and query as they stand.
    url.setPath(path, QUrl::TolerantMode);
    url.setQuery(QStringLiteral("ckAPIToken=") + percentEncoded(config.apiToken),
                 QUrl::TolerantMode);
    return url;
}

QByteArray RecordStore::lookupBody(const QString &recordName)
{
    // The nested braces build {"records":[{"recordName":"..."}]}: an array holding one object.
    const nlohmann::json body = {{"records", {{{"recordName", recordName.toStdString()}}}}};
    // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return QByteArray::fromStdString(
        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

RecordLookupResult RecordStore::parseLookupAnswer(const QByteArray &body, const QString &recordName,
                                                  const QString &apiToken)
{
    using Kind = RecordStoreError::Kind;
    const auto malformed = [](const QString &what) {
        return RecordLookupResult{std::nullopt, makeError(Kind::Malformed, what)};
    };

    const std::optional<nlohmann::json> json = parseJsonLimited(body, maxJsonDepth);
    if (!json)
        return malformed(QStringLiteral("the record store answer is not valid JSON"));
    // A top level that is not an object is treated like a missing records key.
    const auto records = json->is_object() ? json->find("records") : json->end();
    if (records == json->end() || !records->is_array())
        return malformed(QStringLiteral("the record store answer has no records list"));

    const std::string wanted = recordName.toStdString();
    const nlohmann::json *found = nullptr;
    // Entries with another name or shape are skipped. Among matching entries, the first carrying
    // serverErrorCode wins; failing that, the first match is used. For example, [{name, fields},
    // {name, serverErrorCode}] picks the second.
    for (const nlohmann::json &entry : *records) {
        if (!entry.is_object())
            continue;
        const auto name = entry.find("recordName");
        if (name == entry.end() || !name->is_string() ||
            name->get_ref<const std::string &>() != wanted)
            continue;
        if (entry.contains("serverErrorCode")) {
            found = &entry;
            break;
        }
        if (!found)
            found = &entry;
    }
    if (!found)
        return malformed(QStringLiteral("the record store answer holds no entry for the record"));

    // A non-string code is reported as "UNKNOWN". A string code is scrubbed and cut to 64
    // characters but kept even when it does not match serverErrorCodeOf's pattern.
    if (const auto code = found->find("serverErrorCode"); code != found->end()) {
        RecordStoreError error;
        error.kind = Kind::Record;
        error.serverErrorCode =
            code->is_string()
                ? scrub(QString::fromStdString(code->get<std::string>()), apiToken).left(64)
                : QStringLiteral("UNKNOWN");
        error.description = QStringLiteral("the record store reported %1 for the record")
                                .arg(error.serverErrorCode);
        // An empty or non-string reason adds nothing to the description.
        const auto reason = found->find("reason");
        if (reason != found->end() && reason->is_string() &&
            !reason->get_ref<const std::string &>().empty())
            error.description +=
                QStringLiteral(": ") +
                scrub(QString::fromStdString(reason->get<std::string>()), apiToken);
        return {std::nullopt, error};
    }

    PublicRecord record;
    // The requested name is used, since it equals the chosen entry's recordName exactly.
    record.recordName = recordName;
    const auto fields = found->find("fields");
    // Without a fields key the record has no fields. A fields value that is not an object fails
    // the whole lookup instead.
    if (fields != found->end()) {
        if (!fields->is_object())
            return malformed(QStringLiteral("the record's fields are not an object"));
        for (const auto &[name, entry] : fields->items()) {
            // A field without a value, or not in the typed {"value": ...} form, counts as absent.
            if (!entry.is_object())
                continue;
            const auto value = entry.find("value");
            if (value == entry.end() || value->is_null())
                continue;
            RecordField field;
            field.value = *value;
            const auto type = entry.find("type");
            if (type != entry.end() && type->is_string())
                field.type = QString::fromStdString(type->get<std::string>());
            else if (type != entry.end())
                field.type = QString(); // a type that is not text: not "STRING"
            record.fields.insert(QString::fromStdString(name), std::move(field));
        }
    }
    return {std::move(record), std::nullopt};
}

void RecordStore::fetchRecord(const RecordStoreConfig &config, Handler handler)
{
    if (std::optional<RecordStoreError> error = checkConfig(config)) {
        // Still asynchronous, like every other outcome.
        QTimer::singleShot(0, [handler, error] { handler(std::nullopt, error); });
        return;
    }
    QNetworkRequest request(lookupUrl(config));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // A redirect would resend the token to wherever the answer points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // One manager per lookup: lookups are rare (one a launch, retries a second or more apart).
    // A child of the application object, so a lookup cut short by the end of the process goes
    // with it.
    auto *network = new QNetworkAccessManager;
    // A parent is set only on the application's thread, since a QObject's parent must live in its
    // own thread; elsewhere the manager is freed only through the finished handler's deleteLater.
    if (QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread())
        network->setParent(QCoreApplication::instance());
    // The hook below disconnects the reply when the manager is destroyed, so the finished lambda,
    // and with it the handler, does not run during teardown.
    QNetworkReply *reply = network->post(request, lookupBody(config.recordName));
    // A lookup cut short by the end of the process ends silently, not as an error.
    QObject::connect(network, &QObject::destroyed,
                     [reply = QPointer<QNetworkReply>(reply)] {
                         // The QPointer guards against the reply having been deleted before its
                         // manager.
                         if (reply)
                             reply->disconnect();
                     });

    auto pending = std::make_shared<PendingLookup>();
    // Reads what has arrived and appends it unless the total would pass max; in that case it drops
    // the body, sets tooLarge and aborts. With max 1048576 and 1048000 bytes held, a 1000-byte
    // chunk makes 1049000, so the reply is aborted. Once the flag is set, later calls do nothing.
    const auto take = [reply, pending, max = config.maxResponseBytes] {
        if (pending->tooLarge)
            return;
        const QByteArray chunk = reply->readAll();
        if (pending->body.size() + chunk.size() > max) {
            pending->tooLarge = true;
            pending->body.clear();
            reply->abort();
            return;
        }
        pending->body += chunk;
    };
    // The reply is the context of these connections and of the timer, so all of them end when the
    // reply is deleted.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
    // Started here, the timer covers the whole exchange. abort() makes the reply emit finished,
    // which then reports a Timeout.
    QTimer::singleShot(config.timeout, reply, [reply, pending] {
        pending->timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [network, reply, pending, take, config, handler] {
                         network->deleteLater(); // and the reply with it
                         // A last read picks up bytes that arrived without a readyRead before
                         // finished. It is skipped after an abort, whose flags already decide the
                         // outcome.
                         if (!pending->timedOut && !pending->tooLarge)
                             take();
                         const RecordLookupResult result = finishLookup(reply, *pending, config);
                         handler(result.record, result.error);
                     });
}

/*
 * Builds a Deployment either from fixed local values or from a JSON file whose present keys
 * override those values. fromFile checks the file's size and passes its bytes and folder to
 * fromJson. fromJson parses with a depth limit, reads the top-level keys through Reader, reads the
 * optional "engine" object with readEngine, then reads the image size and "record_store". Reader
 * keeps the first type or URL problem in its error field, and each caller prefixes it with where
 * it happened. select takes the command-line path first, then the environment variable, then the
 * local values.
 */
#include "deployment.h"

#include "jsonparse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Checked after open and before any read: a file of more than 1,048,576 bytes is refused whole.
constexpr qint64 kMaxFileBytes = 1024 * 1024;
// The file uses two levels ("record_store"); deeper nesting is refused, not recursed into.
constexpr int kMaxDepth = 16;

// Reads optional keys of one JSON object into fields that already hold defaults. An absent key
// leaves its field as it was and counts as success. A bad key fills error with the key's name and
// the rule and returns false, so a chain of || calls stops at the first problem.
struct Reader
{
    // Borrowed: the JSON it refers to must outlive the Reader.
    const json &object;
    QString error;

    bool text(const char *key, QString &out)
    {
        const auto it = object.find(key);
        if (it == object.end())
            return true;
        if (!it->is_string()) {
            error = QStringLiteral("\"%1\" must be a string").arg(QLatin1String(key));
            return false;
        }
        out = QString::fromStdString(it->get<std::string>());
        return true;
    }

    bool url(const char *key, QUrl &out, bool allowEmpty = false)
    {
        // Starts from the field's current text, so an absent key keeps the default, and that
        // default is parsed and checked just like a given value.
        QString value = out.toString();
        if (!text(key, value))
            return false;
        // Only realtime_base_url passes allowEmpty: an empty value there becomes an empty QUrl
        // without the transport check, so it clears the URL instead of failing.
        if (value.isEmpty() && allowEmpty) {
            out = QUrl();
            return true;
        }
        const QUrl parsed(value, QUrl::StrictMode);
        // transportProblem decides what counts as usable; its message is only prefixed with the
        // key, giving "\"contact_url\": ..." for example.
        if (const auto problem = transportProblem(parsed)) {
            error = QStringLiteral("\"%1\": %2").arg(QLatin1String(key), *problem);
            return false;
        }
        out = parsed;
        return true;
    }
};

// The "engine" object: what the built-in service puts behind its socket.
std::optional<QString> readEngine(const json &object, const QString &folder, EngineChoice &choice)
{
    if (!object.is_object())
        return QStringLiteral("\"engine\" must be an object");
    // An absent "kind" keeps "preview". "checkpoint" is written straight into choice, while the
    // other three keys go through locals and are checked first.
    Reader reader{object, {}};
    QString kind = QStringLiteral("preview");
    QString url;
    QString workflow;
    if (!reader.text("kind", kind) || !reader.text("url", url) ||
        !reader.text("checkpoint", choice.checkpoint) || !reader.text("workflow", workflow))
        return QStringLiteral("engine: ") + reader.error;
    // Any kind other than "preview" must be an engine that EngineChoice::engineNamed knows, and
    // only then does the source become OwnEngine.
    if (kind == QLatin1String("preview")) {
        choice.source = EngineChoice::Source::Preview;
    } else {
        choice.engine = EngineChoice::engineNamed(kind);
        if (choice.engine == EngineChoice::Engine::Unknown)
            return QStringLiteral("engine: \"kind\" must be \"preview\", \"comfyui\" or "
                                  "\"a1111\"");
        choice.source = EngineChoice::Source::OwnEngine;
    }
    // The URL is stored for the preview kind too, but it reaches the problem() check only when an
    // own engine is chosen.
    if (!url.isEmpty())
        choice.engineUrl = QUrl(url, QUrl::StrictMode);
    if (choice.source == EngineChoice::Source::OwnEngine) {
        if (url.isEmpty())
            return QStringLiteral("engine: \"url\" is needed for %1").arg(kind);
        EngineChoice check = choice;
        if (const QString problem = check.problem(); !problem.isEmpty())
            return QStringLiteral("engine: ") + problem;
    }
    if (const auto steps = object.find("steps"); steps != object.end()) {
        // Only JSON integers inside the inclusive bounds pass: 20.0 is a float and a string is no
        // number, so both are refused.
        if (!steps->is_number_integer() || steps->get<qint64>() < EngineChoice::minSteps ||
            steps->get<qint64>() > EngineChoice::maxSteps)
            return QStringLiteral("engine: \"steps\" must be a whole number from %1 to %2")
                .arg(EngineChoice::minSteps)
                .arg(EngineChoice::maxSteps);
        choice.steps = int(steps->get<qint64>());
    }
    if (const auto cfg = object.find("cfg"); cfg != object.end()) {
        // Any JSON number passes the type test. !(x >= 0) also refuses NaN, which a plain x < 0
        // would let through.
        if (!cfg->is_number() || !(cfg->get<double>() >= 0) ||
            cfg->get<double>() > EngineChoice::maxCfg)
            return QStringLiteral("engine: \"cfg\" must be a number from 0 to %1")
                .arg(EngineChoice::maxCfg);
        choice.cfg = cfg->get<double>();
    }
    // A relative workflow path is resolved against the file's folder, and with an empty folder
    // QDir takes the current directory. An absolute path is kept, and cleanPath removes "." and
    // ".." parts.
    if (!workflow.isEmpty())
        choice.workflowFile = QDir::cleanPath(QDir(folder).absoluteFilePath(workflow));
    return std::nullopt;
}

} // namespace

Deployment Deployment::localDefaults(quint16 port)
{
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    Deployment deployment;
    deployment.service.restBase = QUrl(base);
    deployment.service.gatewayDomain = QStringLiteral("gateway.localhost");
    // glibc does not resolve "<application id>.gateway.localhost": name the socket's base.
    deployment.service.realtimeBase = QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port));
    deployment.recordStore.baseUrl = QUrl(base);
    deployment.recordStore.container = QStringLiteral("iCloud.co.brightfen.skribbo-ai");
    deployment.recordStore.environment = QStringLiteral("development");
    deployment.recordStore.apiToken = QStringLiteral("local-api-token");
    deployment.recordStore.recordName = QString::fromLatin1(kLocalRecordName);
    deployment.contactUrl = QUrl(QStringLiteral("https://sketchmind.invalid/contact"));
    return deployment;
}

// Takes the same step fromJson takes when a file names hosts: the local URLs are copied into
// engineChoice as the hosted source's hosts.
Deployment Deployment::withLocalServiceAt(quint16 port)
{
    Deployment deployment = localDefaults(port);
    deployment.namesHosts = true;
    EngineChoice &choice = deployment.engineChoice;
    choice.source = EngineChoice::Source::Hosted;
    choice.tokenBaseUrl = deployment.service.restBase;
    choice.gatewayDomain = deployment.service.gatewayDomain;
    choice.realtimeBaseUrl = deployment.service.realtimeBase;
    return deployment;
}

// Every error is prefixed with the path. The folder handed on is the file's absolute directory, so
// relative workflow paths follow the file rather than the working directory.
std::variant<Deployment, QString> Deployment::fromFile(const QString &path)
{
    const auto fail = [&path](const QString &why) {
        return QStringLiteral("Deployment file %1: %2").arg(path, why);
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    if (file.size() > kMaxFileBytes)
        return fail(QStringLiteral("larger than %1 bytes").arg(kMaxFileBytes));
    std::variant<Deployment, QString> read =
        fromJson(file.readAll(), QFileInfo(path).absolutePath());
    if (const auto *error = std::get_if<QString>(&read))
        return fail(*error);
    return read;
}

std::variant<Deployment, QString> Deployment::fromJson(const QByteArray &bytes,
                                                       const QString &folder)
{
    // Malformed JSON, nesting deeper than kMaxDepth and a top level that is not an object all give
    // this one message.
    const std::optional<json> parsed = parseJsonLimited(bytes, kMaxDepth);
    if (!parsed || !parsed->is_object())
        return QString(QStringLiteral("not a JSON object"));
    const json &root = *parsed;

    // Starting from the defaults at kLocalPort is what lets every absent key keep its local value.
    Deployment deployment = localDefaults();
    Reader top{root, {}};
    if (!top.url("token_base_url", deployment.service.restBase) ||
        !top.text("realtime_gateway_domain", deployment.service.gatewayDomain) ||
        !top.url("realtime_base_url", deployment.service.realtimeBase, true) ||
        !top.url("contact_url", deployment.contactUrl))
        return top.error;
    // A gateway domain given without a base URL means the real gateway host is wanted.
    if (root.contains("realtime_gateway_domain") && !root.contains("realtime_base_url"))
        deployment.service.realtimeBase = QUrl();

    if (const auto engine = root.find("engine"); engine != root.end()) {
        if (const auto problem = readEngine(*engine, folder, deployment.engineChoice))
            return *problem;
    }
    // Presence alone counts: a key whose value equals the default still makes the deployment
    // hosted.
    deployment.namesHosts = root.contains("token_base_url") ||
                            root.contains("realtime_gateway_domain") ||
                            root.contains("realtime_base_url");
    // This runs after readEngine, so the hosted source replaces any source that "engine" chose,
    // while the engine fields read there stay in the choice.
    if (deployment.namesHosts) {
        EngineChoice &choice = deployment.engineChoice;
        choice.source = EngineChoice::Source::Hosted;
        choice.tokenBaseUrl = deployment.service.restBase;
        choice.gatewayDomain = deployment.service.gatewayDomain;
        choice.realtimeBaseUrl = deployment.service.realtimeBase;
    }

    // Both bounds pass, so 256 and 1024 are accepted, while 1025 and 512.0 are refused.
    if (const auto size = root.find("request_image_size"); size != root.end()) {
        if (!size->is_number_integer() || size->get<qint64>() < kMinRequestImageSize ||
            size->get<qint64>() > kMaxRequestImageSize)
            return QStringLiteral("\"request_image_size\" must be a whole number from %1 to %2")
                .arg(kMinRequestImageSize)
                .arg(kMaxRequestImageSize);
        deployment.requestImageSize = int(size->get<qint64>());
    }

    // Record-store keys land on the local record-store values, and the same rule applies: an
    // absent key keeps its default. base_url is checked even when absent, because Reader::url
    // checks the default too.
    if (const auto store = root.find("record_store"); store != root.end()) {
        if (!store->is_object())
            return QString(QStringLiteral("\"record_store\" must be an object"));
        Reader reader{*store, {}};
        RecordStoreConfig &config = deployment.recordStore;
        if (!reader.url("base_url", config.baseUrl) ||
            !reader.text("container", config.container) ||
            !reader.text("environment", config.environment) ||
            !reader.text("api_token", config.apiToken) ||
            !reader.text("record_name", config.recordName))
            return QString(QStringLiteral("record_store: ") + reader.error);
    }
    return deployment;
}

// An empty path or an empty variable counts as not given. A named file that fails to read is an
// error and never falls back to the local values.
std::variant<Deployment, QString> Deployment::select(const QString &commandLinePath)
{
    if (!commandLinePath.isEmpty())
        return fromFile(commandLinePath);
    const QString fromEnvironment = qEnvironmentVariable(kEnvironmentVariable);
    if (!fromEnvironment.isEmpty())
        return fromFile(fromEnvironment);
    return localDefaults();
}

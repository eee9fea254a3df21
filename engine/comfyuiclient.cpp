#include "comfyuiclient.h"

#include "comfyui.h"
#include "comfyworkflow.h"
#include "console.h"
#include "jsonparse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

using nlohmann::json;

namespace {

constexpr qint64 kMaxJsonAnswerBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxEventBytes = 16 * 1024 * 1024; // events, and binary previews we ignore
constexpr int kEarlyEndsKept = 64;
const QString kUploadFolder = QStringLiteral("sketchmind");

QString str(const json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

QByteArray multipartUpload(const QByteArray &boundary, const QString &fileName,
                           const QString &mediaType, const QByteArray &bytes)
{
    const auto field = [&boundary](const char *name, const QByteArray &value) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
               "\"\r\n\r\n" + value + "\r\n";
    };
    QByteArray body = "--" + boundary +
                      "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"" +
                      fileName.toUtf8() + "\"\r\nContent-Type: " + mediaType.toUtf8() + "\r\n\r\n";
    body += bytes;
    body += "\r\n";
    body += field("overwrite", "true");
    body += field("subfolder", kUploadFolder.toUtf8());
    body += field("type", "input");
    body += "--" + boundary + "--\r\n";
    return body;
}

} // namespace

struct ComfyUiClient::Job : EngineJob
{
    bool waitingForEvents = false;
    bool queueing = false; // POST /prompt sent, its id not known yet
    QString promptId;
};

ComfyUiClient::ComfyUiClient(EngineSettings settings, QObject *parent)
    : EngineClient(parent), m_settings(std::move(settings)),
      m_name(QStringLiteral("ComfyUI at %1").arg(m_settings.url.toString(QUrl::RemoveUserInfo))),
      m_clientId(QUuid::createUuid().toString(QUuid::Id128)),
      m_network(new QNetworkAccessManager(this)),
      m_events(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
{
    m_events->setMaxAllowedIncomingFrameSize(kMaxEventBytes);
    m_events->setMaxAllowedIncomingMessageSize(kMaxEventBytes);
    connect(m_events, &QWebSocket::connected, this, [this] {
        m_eventsState = Events::Open;
        std::vector<quint64> waiting;
        for (const auto &[id, job] : m_jobs.all()) {
            if (job->waitingForEvents)
                waiting.push_back(id);
        }
        for (const quint64 id : waiting) {
            if (Job *j = job(id)) {
                j->waitingForEvents = false;
                start(id);
            }
        }
    });
    connect(m_events, &QWebSocket::textMessageReceived, this, &ComfyUiClient::onEvent);
    connect(m_events, &QWebSocket::disconnected, this, [this] {
        if (m_eventsState == Events::Opening) {
            // A refused connection reports its disconnection before its error: let the error
            // give the reason.
            QMetaObject::invokeMethod(
                this, [this] { eventsLost(QStringLiteral("cannot be reached")); },
                Qt::QueuedConnection);
            return;
        }
        eventsLost(QStringLiteral("closed its event connection"));
    });
    connect(m_events, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) {
                eventsLost(QStringLiteral("cannot be reached: ") +
                           oneLine(m_events->errorString()));
                // A refused upgrade leaves the socket connecting for good.
                m_events->abort();
            });
}

ComfyUiClient::~ComfyUiClient()
{
    // Jobs end without their done: the owner is going away.
    m_jobs.clear();
    m_events->disconnect(this);
    m_events->abort();
}

ComfyUiClient::Job *ComfyUiClient::job(quint64 id) const
{
    return m_jobs.find(id);
}

quint64 ComfyUiClient::run(const EngineRequest &request, Done done)
{
    const quint64 id = m_jobs.add(
        request, std::move(done), m_settings, this, [this](quint64 id, std::chrono::seconds limit) {
            finish(id, EngineFailure{EngineErrorCode::Timeout,
                                     QStringLiteral("%1 did not finish the picture within %2 s")
                                         .arg(m_name)
                                         .arg(limit.count())});
        });
    const bool open = m_eventsState == Events::Open;
    job(id)->waitingForEvents = !open;
    if (open)
        start(id);
    else
        openEvents();
    return id;
}

void ComfyUiClient::cancel(quint64 id)
{
    Job *current = job(id);
    if (!current || current->stopping)
        return;
    if (!current->queueing && current->promptId.isEmpty()) {
        finish(id, supersededFailure()); // nothing at the server yet
        return;
    }
    // A prompt that has ended is being fetched: its picture costs nothing more.
    if (!current->promptId.isEmpty() && !m_jobByPrompt.contains(current->promptId))
        return;
    current->stopping = true;
    if (!current->promptId.isEmpty())
        stopPrompt(id); // else once POST /prompt names it
}

void ComfyUiClient::stopPrompt(quint64 id)
{
    const QString promptId = job(id)->promptId;
    if (m_executing == promptId) {
        interrupt(promptId); // its end comes as an execution_interrupted event
        return;
    }
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/queue")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const json body = {{"delete", json::array({promptId.toStdString()})}};
    job(id)->reply =
        httpCall(*m_network, request, "POST", QByteArray::fromStdString(body.dump()),
                 kMaxJsonAnswerBytes, [this, id, promptId](HttpResult) {
                     // Started meanwhile: the start event asked for the interrupt, and the
                     // job ends with the prompt's end event.
                     if (!job(id) || m_executing == promptId ||
                         !m_jobByPrompt.contains(promptId))
                         return;
                     m_dropped.append(promptId);
                     while (m_dropped.size() > kEarlyEndsKept)
                         m_dropped.removeFirst();
                     finish(id, supersededFailure());
                 });
}

void ComfyUiClient::interrupt(const QString &promptId)
{
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/interrupt")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const json body = {{"prompt_id", promptId.toStdString()}};
    httpCall(*m_network, request, "POST", QByteArray::fromStdString(body.dump()),
             kMaxJsonAnswerBytes, [](HttpResult) {});
}

void ComfyUiClient::openEvents()
{
    if (m_eventsState != Events::Closed)
        return;
    m_eventsState = Events::Opening;
    QUrl url = engineEndpoint(m_settings.url, QStringLiteral("/ws"),
                              QUrlQuery{{QStringLiteral("clientId"), m_clientId}});
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss")
                                                         : QStringLiteral("ws"));
    m_events->open(url);
}

void ComfyUiClient::eventsLost(const QString &why)
{
    if (m_eventsState == Events::Closed)
        return;
    m_eventsState = Events::Closed;
    m_executing.clear();
    // Without events no job can learn that its prompt ended.
    std::vector<quint64> ids;
    for (const auto &[id, job] : m_jobs.all())
        ids.push_back(id);
    for (const quint64 id : ids)
        finish(id, EngineFailure{EngineErrorCode::Unreachable, m_name + QLatin1Char(' ') + why});
}

void ComfyUiClient::onEvent(const QString &text)
{
    const std::optional<json> event = parseJsonLimited(text.toUtf8(), 32);
    if (!event || !event->is_object() || !event->contains("data"))
        return;
    const QString type = str(*event, "type");
    const json &data = (*event)["data"];
    const QString promptId = str(data, "prompt_id");
    if (promptId.isEmpty())
        return;
    if (type == QLatin1String("execution_start") ||
        (type == QLatin1String("executing") && data.contains("node") && !data["node"].is_null())) {
        if (m_executing == promptId)
            return;
        m_executing = promptId;
        const auto it = m_jobByPrompt.constFind(promptId);
        if ((it != m_jobByPrompt.constEnd() && job(it.value())->stopping) ||
            m_dropped.contains(promptId))
            interrupt(promptId);
    } else if (type == QLatin1String("executing") && data.contains("node") &&
               data["node"].is_null()) {
        promptEnded(promptId, std::nullopt);
    } else if (type == QLatin1String("execution_error")) {
        const QString node = str(data, "node_type");
        promptEnded(
            promptId,
            EngineFailure{
                EngineErrorCode::EngineError,
                oneLine(QStringLiteral("%1 failed%2: %3")
                            .arg(m_name, node.isEmpty() ? QString() : QStringLiteral(" in ") + node,
                                 str(data, "exception_message").trimmed()),
                        300)});
    } else if (type == QLatin1String("execution_interrupted")) {
        promptEnded(promptId, EngineFailure{EngineErrorCode::EngineError,
                                            QStringLiteral("%1 interrupted the job").arg(m_name)});
    }
}

void ComfyUiClient::promptEnded(const QString &promptId, std::optional<EngineFailure> failure)
{
    if (m_executing == promptId)
        m_executing.clear();
    const auto it = m_jobByPrompt.find(promptId);
    if (it == m_jobByPrompt.end()) {
        // Its POST /prompt answer is still on the way, or the job already ended (an
        // execution_error is followed by the executing event that closes every prompt).
        if (!m_earlyEnds.contains(promptId)) {
            m_earlyEnds.insert(promptId, std::move(failure));
            m_earlyOrder.append(promptId);
            while (m_earlyOrder.size() > kEarlyEndsKept)
                m_earlyEnds.remove(m_earlyOrder.takeFirst());
        }
        return;
    }
    const quint64 id = it.value();
    m_jobByPrompt.erase(it);
    if (failure)
        finish(id, job(id)->stopping ? supersededFailure() : *std::move(failure));
    else
        readHistory(id); // finished before the interrupt reached it: the picture is whole
}

void ComfyUiClient::start(quint64 id)
{
    if (m_settings.workflow.is_null() && m_checkpoint.isEmpty())
        resolveCheckpoint(id);
    else
        upload(id);
}

void ComfyUiClient::resolveCheckpoint(quint64 id)
{
    QNetworkRequest request(
        engineEndpoint(m_settings.url, QStringLiteral("/object_info/CheckpointLoaderSimple")));
    job(id)->reply = httpCall(
        *m_network, request, "GET", {}, kMaxJsonAnswerBytes, [this, id](HttpResult result) {
            if (!job(id))
                return;
            if (result.status != 200) {
                finish(id, httpFailure(result, QStringLiteral("listing its checkpoints")));
                return;
            }
            const std::optional<json> info = parseJsonLimited(result.body, 32);
            const std::optional<QStringList> names = info ? comfyCheckpoints(*info) : std::nullopt;
            if (!names) {
                finish(id,
                       EngineFailure{
                           EngineErrorCode::MissingNode,
                           QStringLiteral("%1 has no CheckpointLoaderSimple node").arg(m_name)});
                return;
            }
            const QString wanted = m_settings.checkpoint;
            if (wanted.isEmpty() ? names->isEmpty() : !names->contains(wanted)) {
                finish(id, EngineFailure{
                               EngineErrorCode::ModelNotFound,
                               oneLine(wanted.isEmpty()
                                           ? QStringLiteral("%1 lists no checkpoints").arg(m_name)
                                           : QStringLiteral("%1 has no checkpoint \"%2\" "
                                                            "(it has: %3)")
                                                 .arg(m_name, wanted,
                                                      names->isEmpty()
                                                          ? QStringLiteral("none")
                                                          : names->join(QStringLiteral(", "))),
                                       300)});
                return;
            }
            m_checkpoint = wanted.isEmpty() ? names->first() : wanted;
            upload(id);
        });
}

void ComfyUiClient::upload(quint64 id)
{
    Job *current = job(id);
    const bool png = current->request.format == PictureFormat::Png;
    const QString fileName =
        QStringLiteral("sketch-%1.%2")
            .arg(current->request.channel, png ? QStringLiteral("png") : QStringLiteral("jpg"));
    QByteArray boundary(24, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(boundary.data()),
                                          boundary.size() / 4);
    boundary = "sketchmind" + boundary.toHex();
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/upload/image")));
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArray("multipart/form-data; boundary=" + boundary));
    current->reply = httpCall(
        *m_network, request, "POST",
        multipartUpload(boundary, fileName,
                        png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg"),
                        current->request.sketch),
        kMaxJsonAnswerBytes, [this, id](HttpResult result) {
            if (!job(id))
                return;
            if (result.status != 200) {
                finish(id, httpFailure(result, QStringLiteral("taking the sketch")));
                return;
            }
            const std::optional<json> answer = parseJsonLimited(result.body, 8);
            const QString name = answer ? str(*answer, "name") : QString();
            if (name.isEmpty()) {
                finish(id, EngineFailure{
                               EngineErrorCode::EngineError,
                               QStringLiteral("%1 did not name the uploaded sketch").arg(m_name)});
                return;
            }
            const QString subfolder = str(*answer, "subfolder");
            queuePrompt(id, subfolder.isEmpty() ? name : subfolder + QLatin1Char('/') + name);
        });
}

void ComfyUiClient::queuePrompt(quint64 id, const QString &image)
{
    Job *current = job(id);
    WorkflowSettings settings{m_checkpoint, m_settings.steps, m_settings.cfg, m_settings.sampler,
                              m_settings.scheduler};
    auto filled = fillWorkflow(
        m_settings.workflow.is_null() ? defaultWorkflow(settings) : m_settings.workflow,
        WorkflowFill{image, current->request.prompt, quint64(current->request.seed),
                     current->request.strength});
    if (const auto *problem = std::get_if<QString>(&filled)) {
        finish(id, EngineFailure{EngineErrorCode::InvalidWorkflow,
                                 QStringLiteral("the workflow cannot be used: ") + *problem});
        return;
    }
    const json body = {{"prompt", std::get<json>(filled)}, {"client_id", m_clientId.toStdString()}};
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/prompt")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    current->queueing = true;
    current->reply = httpCall(
        *m_network, request, "POST", QByteArray::fromStdString(body.dump()), kMaxJsonAnswerBytes,
        [this, id](HttpResult result) {
            Job *current = job(id);
            if (!current)
                return;
            if (result.status != 200) {
                finish(id, promptRefusal(result));
                return;
            }
            const std::optional<json> answer = parseJsonLimited(result.body, 32);
            const QString promptId = answer ? str(*answer, "prompt_id") : QString();
            if (promptId.isEmpty()) {
                finish(id,
                       EngineFailure{
                           EngineErrorCode::EngineError,
                           QStringLiteral("%1 queued the job without a prompt id").arg(m_name)});
                return;
            }
            current->queueing = false;
            current->promptId = promptId;
            m_jobByPrompt.insert(promptId, id);
            if (m_earlyEnds.contains(promptId)) {
                std::optional<EngineFailure> failure = m_earlyEnds.take(promptId);
                m_earlyOrder.removeOne(promptId);
                promptEnded(promptId, std::move(failure));
            } else if (current->stopping) {
                stopPrompt(id);
            }
        });
}

void ComfyUiClient::readHistory(quint64 id)
{
    Job *current = job(id);
    QNetworkRequest request(
        engineEndpoint(m_settings.url, QStringLiteral("/history/") + current->promptId));
    current->reply = httpCall(
        *m_network, request, "GET", {}, kMaxJsonAnswerBytes, [this, id](HttpResult result) {
            Job *current = job(id);
            if (!current)
                return;
            if (result.status != 200) {
                finish(id, httpFailure(result, QStringLiteral("reading the job's outcome")));
                return;
            }
            const std::optional<json> history = parseJsonLimited(result.body, 64);
            const std::string promptId = current->promptId.toStdString();
            const json *entry = history && history->is_object() && history->contains(promptId)
                                    ? &(*history)[promptId]
                                    : nullptr;
            if (!entry || !entry->is_object()) {
                finish(id,
                       EngineFailure{EngineErrorCode::EngineError,
                                     QStringLiteral("%1 keeps no outcome of the job").arg(m_name)});
                return;
            }
            if (entry->contains("status") &&
                str((*entry)["status"], "status_str") == QLatin1String("error")) {
                finish(id, EngineFailure{EngineErrorCode::EngineError,
                                         QStringLiteral("%1 failed the job").arg(m_name)});
                return;
            }
            const json outputs = entry->value("outputs", json::object());
            for (const auto &[node, output] : outputs.items()) {
                if (!output.is_object() || !output.contains("images") ||
                    !output["images"].is_array())
                    continue;
                for (const json &image : output["images"]) {
                    const QString fileName = str(image, "filename");
                    if (fileName.isEmpty())
                        continue;
                    fetchPicture(id,
                                 QUrlQuery{{QStringLiteral("filename"), fileName},
                                           {QStringLiteral("subfolder"), str(image, "subfolder")},
                                           {QStringLiteral("type"), str(image, "type")}});
                    return;
                }
            }
            finish(id, EngineFailure{EngineErrorCode::EngineError,
                                     QStringLiteral("the workflow on %1 made no picture (it "
                                                    "needs a SaveImage or PreviewImage node)")
                                         .arg(m_name)});
        });
}

void ComfyUiClient::fetchPicture(quint64 id, const QUrlQuery &query)
{
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/view"), query));
    job(id)->reply = httpCall(
        *m_network, request, "GET", {}, kMaxEnginePictureBytes, [this, id](HttpResult result) {
            if (!job(id))
                return;
            if (result.status != 200) {
                finish(id, httpFailure(result, QStringLiteral("handing out the picture")));
                return;
            }
            finish(id, checkEnginePicture(std::move(result.body), m_name));
        });
}

EngineFailure ComfyUiClient::httpFailure(const HttpResult &result, const QString &doing) const
{
    if (result.tooLarge)
        return EngineFailure{
            EngineErrorCode::EngineError,
            QStringLiteral("%1 answered with too much data while %2").arg(m_name, doing)};
    if (result.status == 0)
        return EngineFailure{
            EngineErrorCode::Unreachable,
            QStringLiteral("%1 cannot be reached: %2").arg(m_name, result.failure)};
    const std::optional<json> body = parseJsonLimited(result.body, 16);
    QString detail = body ? str(*body, "error") : QString();
    if (detail.isEmpty() && body && body->contains("error"))
        detail = str((*body)["error"], "message");
    return EngineFailure{
        EngineErrorCode::EngineError,
        oneLine(QStringLiteral("%1 failed while %2 (HTTP %3)%4")
                    .arg(m_name, doing)
                    .arg(result.status)
                    .arg(detail.isEmpty() ? QString() : QStringLiteral(": ") + detail),
                300)};
}

EngineFailure ComfyUiClient::promptRefusal(const HttpResult &result) const
{
    if (result.status != 400)
        return httpFailure(result, QStringLiteral("queueing the job"));
    const std::optional<json> body = parseJsonLimited(result.body, 64);
    if (!body || !body->is_object())
        return httpFailure(result, QStringLiteral("queueing the job"));
    const json error = body->value("error", json());
    const QString type = str(error, "type");
    QString message = error.is_string() ? QString::fromStdString(error.get<std::string>())
                                        : str(error, "message");
    if (type == QLatin1String("missing_node_type"))
        return EngineFailure{
            EngineErrorCode::MissingNode,
            oneLine(QStringLiteral("%1 refused the workflow: %2").arg(m_name, message), 300)};
    // Per-node reasons name the missing model ("value_not_in_list" on a *_name input of a
    // loader) or say what else is wrong.
    const json nodeErrors = body->value("node_errors", json::object());
    QString firstReason;
    if (nodeErrors.is_object()) {
        for (const auto &[node, entry] : nodeErrors.items()) {
            const QString classType = str(entry, "class_type");
            if (!entry.is_object() || !entry.contains("errors") || !entry["errors"].is_array())
                continue;
            for (const json &reason : entry["errors"]) {
                const QString details = str(reason, "details");
                const QString input = reason.is_object() && reason.contains("extra_info")
                                          ? str(reason["extra_info"], "input_name")
                                          : QString();
                if (str(reason, "type") == QLatin1String("value_not_in_list") &&
                    (input.endsWith(QLatin1String("_name")) ||
                     details.contains(QLatin1String("ckpt_name"))) &&
                    classType.contains(QLatin1String("Loader")))
                    return EngineFailure{
                        EngineErrorCode::ModelNotFound,
                        oneLine(QStringLiteral("%1 has no such model: %2").arg(m_name, details),
                                300)};
                if (firstReason.isEmpty())
                    firstReason = QStringLiteral("%1: %2%3")
                                      .arg(classType, str(reason, "message"),
                                           details.isEmpty()
                                               ? QString()
                                               : QStringLiteral(" (") + details + QLatin1Char(')'));
            }
        }
    }
    if (!firstReason.isEmpty())
        message = firstReason;
    return EngineFailure{
        EngineErrorCode::EngineError,
        oneLine(QStringLiteral("%1 refused the workflow: %2")
                    .arg(m_name, message.isEmpty() ? QStringLiteral("HTTP 400") : message),
                300)};
}

void ComfyUiClient::finish(quint64 id, EngineOutcome outcome)
{
    const std::unique_ptr<Job> ended = m_jobs.take(id, outcome);
    if (!ended)
        return;
    if (!ended->promptId.isEmpty())
        m_jobByPrompt.remove(ended->promptId);
    if (std::holds_alternative<EngineFailure>(outcome) &&
        std::get<EngineFailure>(outcome).code == EngineErrorCode::ModelNotFound)
        m_checkpoint.clear();
    ended->done(std::move(outcome));
}

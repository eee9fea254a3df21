#include "a1111client.h"

#include "console.h"
#include "jsonparse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUuid>

using nlohmann::json;

namespace {

// The img2img answer carries the picture as base64 plus the request's parameters.
constexpr qint64 kMaxAnswerBytes = 64 * 1024 * 1024;
constexpr qint64 kMaxModelListBytes = 4 * 1024 * 1024;
// /internal/progress may carry a live preview picture, though it is not asked for.
constexpr qint64 kMaxProgressBytes = 4 * 1024 * 1024;

// The server's own words for a failed request: FastAPI's {"detail": "…"} or a validation
// error list {"detail": [{"loc", "msg"}]}, or the web UI's {"error", "detail", "errors"}.
QString serverText(const QByteArray &body)
{
    const std::optional<json> value = parseJsonLimited(body, 16);
    if (!value || !value->is_object())
        return oneLine(QString::fromUtf8(body.left(200)).trimmed());
    const auto str = [&value](const char *key) {
        const auto it = value->find(key);
        return it != value->end() && it->is_string()
                   ? QString::fromStdString(it->get<std::string>())
                   : QString();
    };
    if (const QString errors = str("errors"); !errors.isEmpty())
        return oneLine(errors);
    if (const QString detail = str("detail"); !detail.isEmpty())
        return oneLine(detail);
    const auto detail = value->find("detail");
    if (detail != value->end() && detail->is_array() && !detail->empty() &&
        (*detail)[0].is_object()) {
        const json &first = (*detail)[0];
        QString where;
        if (first.contains("loc") && first["loc"].is_array()) {
            for (const json &part : first["loc"])
                where += (where.isEmpty() ? QString() : QStringLiteral(".")) +
                         (part.is_string() ? QString::fromStdString(part.get<std::string>())
                                           : QString::fromStdString(part.dump()));
        }
        const QString message = first.contains("msg") && first["msg"].is_string()
                                    ? QString::fromStdString(first["msg"].get<std::string>())
                                    : QString();
        return oneLine(where.isEmpty() ? message : where + QStringLiteral(": ") + message);
    }
    return oneLine(str("error"));
}

} // namespace

struct A1111Client::Job : EngineJob
{
    QString taskId;
    bool atServer = false; // img2img sent
    QPointer<QNetworkReply> progress;
};

A1111Client::A1111Client(EngineSettings settings, QObject *parent)
    : EngineClient(parent), m_settings(std::move(settings)),
      m_name(QStringLiteral("the A1111-compatible server at %1")
                 .arg(m_settings.url.toString(QUrl::RemoveUserInfo))),
      m_network(new QNetworkAccessManager(this))
{}

A1111Client::~A1111Client() = default;

A1111Client::Job *A1111Client::job(quint64 id) const
{
    return m_jobs.find(id);
}

quint64 A1111Client::run(const EngineRequest &request, Done done)
{
    const quint64 id = m_jobs.add(
        request, std::move(done), m_settings, this, [this](quint64 id, std::chrono::seconds limit) {
            finish(id, EngineFailure{EngineErrorCode::Timeout,
                                     QStringLiteral("%1 did not answer within %2 s")
                                         .arg(m_name)
                                         .arg(limit.count())});
        });
    job(id)->taskId = QStringLiteral("sketchmind-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!m_settings.checkpoint.isEmpty() && m_checkpointTitle.isEmpty())
        checkCheckpoint(id);
    else
        generate(id);
    return id;
}

void A1111Client::cancel(quint64 id)
{
    Job *current = job(id);
    if (!current || current->stopping || current->progress)
        return;
    if (!current->atServer) {
        finish(id, supersededFailure()); // nothing at the server yet
        return;
    }
    // The interrupt stops whatever the server generates, which may be another user's job
    // while this one waits for the server's lock: interrupt only this job's own generation.
    // A server that cannot say (no /internal/progress) lets the job finish.
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/internal/progress")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    const json body = {
        {"id_task", current->taskId.toStdString()}, {"id_live_preview", -1}, {"live_preview", false}};
    current->progress = httpCall(
        *m_network, request, "POST", QByteArray::fromStdString(body.dump()), kMaxProgressBytes,
        [this, id](HttpResult result) {
            Job *current = job(id);
            if (!current || result.status != 200)
                return;
            const std::optional<json> answer = parseJsonLimited(result.body, 8);
            const bool active = answer && answer->is_object() && answer->contains("active") &&
                                answer->at("active").is_boolean() &&
                                answer->at("active").get<bool>();
            if (!active)
                return;
            current->stopping = true;
            QNetworkRequest interrupt(
                engineEndpoint(m_settings.url, QStringLiteral("/sdapi/v1/interrupt")));
            httpCall(*m_network, interrupt, "POST", {}, kMaxProgressBytes, [](HttpResult) {});
        });
}

void A1111Client::checkCheckpoint(quint64 id)
{
    QNetworkRequest request(engineEndpoint(m_settings.url, QStringLiteral("/sdapi/v1/sd-models")));
    job(id)->reply =
        httpCall(*m_network, request, "GET", {}, kMaxModelListBytes, [this, id](HttpResult result) {
            if (!job(id))
                return;
            if (result.status != 200) {
                finish(id, httpFailure(result));
                return;
            }
            const std::optional<json> models = parseJsonLimited(result.body, 16);
            if (!models || !models->is_array()) {
                finish(id, EngineFailure{EngineErrorCode::EngineError,
                                         QStringLiteral("%1 answered its model list with "
                                                        "something else than a list")
                                             .arg(m_name)});
                return;
            }
            // A model is named by its title ("name.safetensors [hash]"), its file name or its
            // model name, as the web UI's own settings accept.
            const QString wanted = m_settings.checkpoint;
            QStringList titles;
            for (const json &model : *models) {
                if (!model.is_object())
                    continue;
                const QString title = QString::fromStdString(model.value("title", std::string()));
                const QString modelName =
                    QString::fromStdString(model.value("model_name", std::string()));
                const QString file = QString::fromStdString(model.value("filename", std::string()));
                titles.append(title);
                if (title == wanted || modelName == wanted ||
                    title.startsWith(wanted + QStringLiteral(" [")) ||
                    file.endsWith(QLatin1Char('/') + wanted)) {
                    m_checkpointTitle = title;
                    break;
                }
            }
            if (m_checkpointTitle.isEmpty()) {
                finish(id,
                       EngineFailure{
                           EngineErrorCode::ModelNotFound,
                           oneLine(QStringLiteral("%1 has no model \"%2\" (it has: %3)")
                                       .arg(m_name, wanted,
                                            titles.isEmpty() ? QStringLiteral("none")
                                                             : titles.join(QStringLiteral(", "))),
                                   300)});
                return;
            }
            generate(id);
        });
}

void A1111Client::generate(quint64 id)
{
    Job *current = job(id);
    const EngineRequest &request = current->request;
    json body = {
        {"init_images", json::array({request.sketch.toBase64().toStdString()})},
        {"prompt", request.prompt.toStdString()},
        {"negative_prompt", ""},
        {"denoising_strength", request.strength},
        // A seed of -1 asks for a random one; requests map to 0 … 2³²−1.
        {"seed", quint32(request.seed)},
        {"steps", m_settings.steps},
        {"cfg_scale", m_settings.cfg},
        {"width", request.size.width()},
        {"height", request.size.height()},
        {"batch_size", 1},
        {"n_iter", 1},
        {"send_images", true},
        {"save_images", false},
        {"force_task_id", current->taskId.toStdString()},
    };
    if (!m_settings.sampler.isEmpty())
        body["sampler_name"] = m_settings.sampler.toStdString();
    if (!m_settings.scheduler.isEmpty())
        body["scheduler"] = m_settings.scheduler.toStdString();
    if (!m_checkpointTitle.isEmpty()) {
        // Kept loaded afterwards: restoring would reload a model after every job.
        body["override_settings"] = {{"sd_model_checkpoint", m_checkpointTitle.toStdString()}};
        body["override_settings_restore_afterwards"] = false;
    }
    current->atServer = true;
    QNetworkRequest post(engineEndpoint(m_settings.url, QStringLiteral("/sdapi/v1/img2img")));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    current->reply = httpCall(
        *m_network, post, "POST", QByteArray::fromStdString(body.dump()), kMaxAnswerBytes,
        [this, id](HttpResult result) {
            const Job *current = job(id);
            if (!current)
                return;
            if (current->stopping) {
                // Interrupted: what came back is a half-made picture.
                finish(id, supersededFailure());
                return;
            }
            if (result.status != 200) {
                finish(id, httpFailure(result));
                return;
            }
            const std::optional<json> answer = parseJsonLimited(result.body, 16);
            result.body.clear();
            const json *images = answer && answer->is_object() && answer->contains("images")
                                     ? &(*answer)["images"]
                                     : nullptr;
            if (!images || !images->is_array() || images->empty() || !(*images)[0].is_string()) {
                finish(id,
                       EngineFailure{EngineErrorCode::NotAPicture,
                                     QStringLiteral("%1 answered without a picture").arg(m_name)});
                return;
            }
            QByteArray encoded = QByteArray::fromStdString((*images)[0].get<std::string>());
            if (encoded.startsWith("data:"))
                encoded = encoded.mid(encoded.indexOf(',') + 1);
            auto decoded =
                QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) {
                finish(id, EngineFailure{EngineErrorCode::NotAPicture,
                                         QStringLiteral("%1 answered with a picture that is not "
                                                        "base64")
                                             .arg(m_name)});
                return;
            }
            finish(id, checkEnginePicture(std::move(*decoded), m_name));
        });
}

EngineFailure A1111Client::httpFailure(const HttpResult &result) const
{
    if (result.tooLarge)
        return EngineFailure{
            EngineErrorCode::EngineError,
            QStringLiteral("%1 answered with more data than a picture needs").arg(m_name)};
    if (result.status == 0)
        return EngineFailure{
            EngineErrorCode::Unreachable,
            QStringLiteral("%1 cannot be reached: %2").arg(m_name, result.failure)};
    const QString text = serverText(result.body);
    if (result.status == 404 && text.contains(QLatin1String("Model not found")))
        return EngineFailure{
            EngineErrorCode::ModelNotFound,
            QStringLiteral("%1 has no model \"%2\"").arg(m_name, m_settings.checkpoint)};
    return EngineFailure{EngineErrorCode::EngineError,
                         oneLine(QStringLiteral("%1 failed (HTTP %2)%3")
                                     .arg(m_name)
                                     .arg(result.status)
                                     .arg(text.isEmpty() ? QString() : QStringLiteral(": ") + text),
                                 300)};
}

void A1111Client::finish(quint64 id, EngineOutcome outcome)
{
    const std::unique_ptr<Job> ended = m_jobs.take(id, outcome);
    if (!ended)
        return;
    if (std::holds_alternative<EngineFailure>(outcome) &&
        std::get<EngineFailure>(outcome).code == EngineErrorCode::ModelNotFound)
        m_checkpointTitle.clear();
    ended->done(std::move(outcome));
}

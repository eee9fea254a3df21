#include "engineprobe.h"

#include "comfyui.h"
#include "httpcall.h"
#include "jsonparse.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

using nlohmann::json;

namespace {

constexpr qint64 kMaxProbeAnswerBytes = 4 * 1024 * 1024;
constexpr qsizetype kModelsNamed = 5;

QString someOf(const QStringList &names)
{
    QString text = names.mid(0, kModelsNamed).join(QStringLiteral(", "));
    if (names.size() > kModelsNamed)
        text += QStringLiteral(", …");
    return text;
}

struct ProbeState
{
    QUrl url;
    std::optional<HttpResult> comfy;
    std::optional<HttpResult> a1111;
    QPointer<QNetworkReply> comfyReply;
    QPointer<QNetworkReply> a1111Reply;
    bool timedOut = false;
    std::chrono::milliseconds timeout{0};
};

EngineProbeResult classify(const ProbeState &state)
{
    const QString where = state.url.toString(QUrl::RemoveUserInfo);
    EngineProbeResult result;
    if (state.comfy->status == 200) {
        if (const std::optional<json> info = parseJsonLimited(state.comfy->body, 32)) {
            if (const std::optional<QStringList> names = comfyCheckpoints(*info)) {
                result.kind = EngineProbeResult::Kind::ComfyUi;
                result.models = *names;
                result.summary = names->isEmpty()
                                     ? QStringLiteral("ComfyUI answers at %1, but it has no "
                                                      "checkpoints")
                                           .arg(where)
                                     : QStringLiteral("ComfyUI answers at %1 with %2 "
                                                      "checkpoint(s): %3")
                                           .arg(where)
                                           .arg(names->size())
                                           .arg(someOf(*names));
                return result;
            }
        }
    }
    if (state.a1111->status == 200) {
        const std::optional<json> models = parseJsonLimited(state.a1111->body, 16);
        if (models && models->is_array()) {
            result.kind = EngineProbeResult::Kind::A1111;
            for (const json &model : *models) {
                if (model.is_object() && model.contains("title") && model["title"].is_string())
                    result.models.append(QString::fromStdString(model["title"].get<std::string>()));
            }
            result.summary = result.models.isEmpty()
                                 ? QStringLiteral("An A1111-compatible server answers at %1, "
                                                  "but it has no models")
                                       .arg(where)
                                 : QStringLiteral("An A1111-compatible server answers at %1 with "
                                                  "%2 model(s): %3")
                                       .arg(where)
                                       .arg(result.models.size())
                                       .arg(someOf(result.models));
            return result;
        }
    }
    if (state.comfy->status == 0 && state.a1111->status == 0) {
        result.kind = EngineProbeResult::Kind::Nothing;
        result.summary =
            state.timedOut
                ? QStringLiteral("Nothing answered at %1 within %2 s")
                      .arg(where)
                      .arg(double(state.timeout.count()) / 1000.0)
                : QStringLiteral("Nothing answers at %1: %2").arg(where, state.comfy->failure);
        return result;
    }
    result.kind = EngineProbeResult::Kind::SomethingElse;
    result.summary = QStringLiteral("Something answers at %1, but it is neither ComfyUI nor an "
                                    "A1111-compatible server")
                         .arg(where);
    return result;
}

} // namespace

EngineProbe::EngineProbe(QObject *parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
}

void EngineProbe::probe(const QUrl &url, std::chrono::milliseconds timeout)
{
    const quint64 generation = ++m_generation;
    m_timer->disconnect(this);
    m_timer->stop();
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        EngineProbeResult result;
        result.summary = QStringLiteral("%1 is not an http:// or https:// address")
                             .arg(url.toString(QUrl::RemoveUserInfo));
        QMetaObject::invokeMethod(
            this,
            [this, generation, result] {
                if (generation == m_generation)
                    emit finished(result);
            },
            Qt::QueuedConnection);
        return;
    }
    auto state = std::make_shared<ProbeState>();
    state->url = url;
    state->timeout = timeout;
    const auto settle = [this, generation, state] {
        if (generation != m_generation || !state->comfy || !state->a1111)
            return;
        m_timer->stop();
        emit finished(classify(*state));
    };
    state->comfyReply = httpCall(
        *m_network,
        QNetworkRequest(engineEndpoint(url, QStringLiteral("/object_info/CheckpointLoaderSimple"))),
        "GET", {}, kMaxProbeAnswerBytes, [state, settle](HttpResult result) {
            state->comfy = std::move(result);
            settle();
        });
    state->a1111Reply = httpCall(
        *m_network, QNetworkRequest(engineEndpoint(url, QStringLiteral("/sdapi/v1/sd-models"))),
        "GET", {}, kMaxProbeAnswerBytes, [state, settle](HttpResult result) {
            state->a1111 = std::move(result);
            settle();
        });
    connect(m_timer, &QTimer::timeout, this, [state] {
        state->timedOut = true;
        if (state->comfyReply)
            state->comfyReply->abort();
        if (state->a1111Reply)
            state->a1111Reply->abort();
    });
    m_timer->start(timeout);
}

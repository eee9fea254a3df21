#pragma once

#include "engine.h"
#include "enginejobs.h"
#include "enginesettings.h"
#include "httpcall.h"

#include <QHash>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;

// Jobs on a ComfyUI server through its HTTP and WebSocket API. Per job: upload the sketch
// (POST /upload/image, overwriting one file per channel in the input folder's "sketchmind"
// subfolder), queue the filled workflow (POST /prompt with this client's client_id), follow
// the /ws?clientId= events to the end of that prompt ("executing" with node null, or
// "execution_error"), read /history/{prompt_id} and fetch the first picture with /view.
// One event socket serves every job; it opens with the first job and again after it is lost.
// cancel() takes a queued prompt off the queue (POST /queue "delete") and interrupts a running
// one (POST /interrupt naming it; only while this client's events say it runs, since older
// servers interrupt whatever runs).
class ComfyUiClient : public EngineClient
{
    Q_OBJECT
public:
    explicit ComfyUiClient(EngineSettings settings, QObject *parent = nullptr);
    ~ComfyUiClient() override;

    quint64 run(const EngineRequest &request, Done done) override;
    void cancel(quint64 id) override;

private:
    struct Job;
    enum class Events { Closed, Opening, Open };

    Job *job(quint64 id) const;
    void openEvents();
    void eventsLost(const QString &why);
    void onEvent(const QString &text);
    void promptEnded(const QString &promptId, std::optional<EngineFailure> failure);
    void start(quint64 id);
    void resolveCheckpoint(quint64 id);
    void upload(quint64 id);
    void queuePrompt(quint64 id, const QString &image);
    void readHistory(quint64 id);
    void fetchPicture(quint64 id, const QUrlQuery &query);
    void stopPrompt(quint64 id);
    void interrupt(const QString &promptId);
    EngineFailure httpFailure(const HttpResult &result, const QString &doing) const;
    EngineFailure promptRefusal(const HttpResult &result) const;
    void finish(quint64 id, EngineOutcome outcome);

    EngineSettings m_settings;
    QString m_name; // "ComfyUI at …", for messages
    QString m_clientId;
    QNetworkAccessManager *m_network;
    QWebSocket *m_events;
    Events m_eventsState = Events::Closed;
    EngineJobs<Job> m_jobs;
    QHash<QString, quint64> m_jobByPrompt;
    // Ends of prompts not known yet: the end event can beat the answer to POST /prompt. The
    // latest few, oldest first.
    QHash<QString, std::optional<EngineFailure>> m_earlyEnds;
    QStringList m_earlyOrder;
    QString m_checkpoint; // the default workflow's, once the server's list confirmed it
    QString m_executing;  // this client's prompt the server runs now, by its events
    // Prompts taken off the queue whose jobs have ended: should one start after all (the
    // delete raced its start), it is interrupted. The latest few.
    QStringList m_dropped;
};

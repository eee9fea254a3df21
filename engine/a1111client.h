#pragma once

#include "engine.h"
#include "enginejobs.h"
#include "enginesettings.h"
#include "httpcall.h"

class QNetworkAccessManager;

// Jobs on an A1111-compatible server (the AUTOMATIC1111 web UI, Forge, SD.Next) through its
// API: POST /sdapi/v1/img2img with the sketch as the init image, the answer's images[0] being
// a base64 PNG. With a checkpoint set, the first job checks it against /sdapi/v1/sd-models and
// every job asks for it in override_settings. Such servers run one generation at a time behind
// a lock: a second job waits there, it is not refused. Each job names its task
// ("force_task_id"), so that cancel() can ask /internal/progress whether it is the one being
// generated before it interrupts (/sdapi/v1/interrupt stops whatever the server generates).
class A1111Client : public EngineClient
{
    Q_OBJECT
public:
    explicit A1111Client(EngineSettings settings, QObject *parent = nullptr);
    ~A1111Client() override;

    quint64 run(const EngineRequest &request, Done done) override;
    void cancel(quint64 id) override;

private:
    struct Job;
    Job *job(quint64 id) const;
    void checkCheckpoint(quint64 id);
    void generate(quint64 id);
    void finish(quint64 id, EngineOutcome outcome);
    EngineFailure httpFailure(const HttpResult &result) const;

    EngineSettings m_settings;
    QString m_name; // "the A1111-compatible server at …", for messages
    QNetworkAccessManager *m_network;
    EngineJobs<Job> m_jobs;
    QString m_checkpointTitle; // as the server lists it, once checked
};

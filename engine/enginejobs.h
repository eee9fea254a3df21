#pragma once

#include "engine.h"
#include "enginesettings.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <variant>

// What every engine job holds: its request, whom to tell, its deadline and the HTTP call in
// flight (aborted when the job ends early).
struct EngineJob
{
    EngineRequest request;
    EngineClient::Done done;
    QTimer timer;
    QPointer<QNetworkReply> reply;
    // cancel() asked the engine to stop it.
    bool stopping = false;
};

// The jobs one client runs, by ids never reused, so that a late reply or timer of an ended job
// finds nothing. Until a picture has come back the deadline is the settings' first-job limit:
// the engine may still be loading its model. Lives on its client's thread.
template <typename Job> class EngineJobs
{
public:
    using Map = std::map<quint64, std::unique_ptr<Job>>;

    // Adds a job and starts its deadline; at the deadline `expired(id, limit)` runs on `context`.
    template <typename Expired>
    quint64 add(const EngineRequest &request, EngineClient::Done done,
                const EngineSettings &settings, QObject *context, Expired expired)
    {
        const quint64 id = m_next++;
        auto job = std::make_unique<Job>();
        job->request = request;
        job->done = std::move(done);
        job->timer.setSingleShot(true);
        const std::chrono::seconds limit = m_succeeded ? settings.timeout : settings.firstTimeout;
        QObject::connect(&job->timer, &QTimer::timeout, context,
                         [id, limit, expired] { expired(id, limit); });
        job->timer.start(limit);
        m_jobs.emplace(id, std::move(job));
        return id;
    }

    Job *find(quint64 id) const
    {
        const auto it = m_jobs.find(id);
        return it == m_jobs.end() ? nullptr : it->second.get();
    }

    // Removes a job as it ends with `outcome` and aborts its HTTP call; null if it had ended.
    std::unique_ptr<Job> take(quint64 id, const EngineOutcome &outcome)
    {
        const auto it = m_jobs.find(id);
        if (it == m_jobs.end())
            return nullptr;
        std::unique_ptr<Job> ended = std::move(it->second);
        m_jobs.erase(it);
        if (ended->reply)
            ended->reply->abort();
        if (std::holds_alternative<EnginePicture>(outcome))
            m_succeeded = true;
        return ended;
    }

    const Map &all() const { return m_jobs; }
    // Drops every job without telling anyone: for a client going away.
    void clear() { m_jobs.clear(); }

private:
    Map m_jobs;
    quint64 m_next = 1;
    bool m_succeeded = false;
};

#pragma once

#include "engine.h"
#include "enginesettings.h"

#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// A job handed to an engine, for cancel().
struct EngineTicket
{
    std::atomic<bool> cancelled{false};
    quint64 clientJob = 0; // the engine client's id, once it runs (engine thread only)
};

// What makes the service's pictures, seen from the socket thread: start() hands a job over
// and returns at once. The sketch's pixels are decoded as the job starts, off the socket
// thread; one that does not decode ends the job with "invalid_image". done runs once, on
// another thread, unless the engine is destroyed first.
class ServiceEngine
{
public:
    using Done = std::function<void(EngineOutcome outcome, double renderMs)>;
    virtual ~ServiceEngine() = default;
    virtual std::shared_ptr<EngineTicket> start(EngineRequest request, Done done) = 0;
    // Asks the engine to stop a job whose picture is no longer wanted (EngineClient::cancel);
    // its done still runs once. Jobs that take milliseconds are not stopped.
    virtual void cancel(const std::shared_ptr<EngineTicket> &) {}
};

// The local preview renderer (not an AI model): decodes, renders and encodes a JPEG in one task
// on the pool (about 20 ms for 768² on one core; up to about 17 bytes a pixel meanwhile), so
// no decoded sketch waits in the pool's queue.
class PreviewEngine : public ServiceEngine
{
public:
    explicit PreviewEngine(QThreadPool &pool) : m_pool(pool) {}
    std::shared_ptr<EngineTicket> start(EngineRequest request, Done done) override;

private:
    QThreadPool &m_pool;
};

// A ComfyUI or A1111-compatible server, through its client on a thread of its own: network
// waits and the checks of the engine's answers never hold the socket thread. The sketch is
// decoded on a small pool of this engine's (the engine gets its bytes, never the pixels).
class RemoteEngine : public ServiceEngine
{
public:
    explicit RemoteEngine(const EngineSettings &settings);
    ~RemoteEngine() override;
    std::shared_ptr<EngineTicket> start(EngineRequest request, Done done) override;
    void cancel(const std::shared_ptr<EngineTicket> &ticket) override;

private:
    QThreadPool m_checks;
    QThread m_thread;
    EngineClient *m_client; // lives on m_thread, deleted when it finishes
};

std::unique_ptr<ServiceEngine> makeServiceEngine(const EngineSettings &settings, QThreadPool &pool);

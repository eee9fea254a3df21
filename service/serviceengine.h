#pragma once

#include "engine.h"
#include "enginesettings.h"

#include <QThread>

#include <functional>
#include <memory>

class QThreadPool;

// What makes the service's pictures, seen from the socket thread: start() hands a job over
// and returns at once; done runs once, on another thread, unless the engine is destroyed
// first (its destructor waits for nothing but its own thread).
class ServiceEngine
{
public:
    using Done = std::function<void(EngineOutcome outcome, double renderMs)>;
    virtual ~ServiceEngine() = default;
    virtual void start(const EngineRequest &request, Done done) = 0;
};

// The local preview renderer (not an AI model): renders and encodes a JPEG on the pool, about
// 12 ms for 768² on one core.
class PreviewEngine : public ServiceEngine
{
public:
    explicit PreviewEngine(QThreadPool &pool) : m_pool(pool) {}
    void start(const EngineRequest &request, Done done) override;

private:
    QThreadPool &m_pool;
};

// A ComfyUI or A1111-compatible server, through its client on a thread of its own: network
// waits and the checks of the engine's answers never hold the socket thread.
class RemoteEngine : public ServiceEngine
{
public:
    explicit RemoteEngine(const EngineSettings &settings);
    ~RemoteEngine() override;
    void start(const EngineRequest &request, Done done) override;

private:
    QThread m_thread;
    EngineClient *m_client; // lives on m_thread, deleted when it finishes
};

std::unique_ptr<ServiceEngine> makeServiceEngine(const EngineSettings &settings, QThreadPool &pool);

#include "serviceengine.h"

#include "a1111client.h"
#include "comfyuiclient.h"
#include "renderer.h"
#include "servicerequest.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QThreadPool>

namespace {

EngineFailure invalidImage(const RequestRefusal &refusal)
{
    return EngineFailure{refusal.code, refusal.reason};
}

} // namespace

std::shared_ptr<EngineTicket> PreviewEngine::start(EngineRequest request, Done done)
{
    m_pool.start([request = std::move(request), done = std::move(done)]() mutable {
        QElapsedTimer timer;
        timer.start();
        auto sketch = decodeSketch(request);
        if (const auto *refusal = std::get_if<RequestRefusal>(&sketch)) {
            done(invalidImage(*refusal), 0);
            return;
        }
        QImage picture = renderPreview(RenderRequest{
            std::get<QImage>(std::move(sketch)), request.prompt, request.strength, request.seed});
        const double renderMs = double(timer.nsecsElapsed()) / 1e6;
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 92);
        const QSize size = picture.size();
        picture = QImage();
        done(EnginePicture{std::move(jpeg), PictureFormat::Jpeg, size}, renderMs);
    });
    return std::make_shared<EngineTicket>();
}

RemoteEngine::RemoteEngine(const EngineSettings &settings)
{
    if (settings.kind == EngineKind::ComfyUi)
        m_client = new ComfyUiClient(settings);
    else
        m_client = new A1111Client(settings);
    m_checks.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
    m_thread.setObjectName(QStringLiteral("engine"));
    m_client->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_client, &QObject::deleteLater);
    m_thread.start();
}

RemoteEngine::~RemoteEngine()
{
    // A check still running hands its job to the client: let it, then stop the client.
    m_checks.clear();
    m_checks.waitForDone();
    m_thread.quit();
    m_thread.wait();
}

std::shared_ptr<EngineTicket> RemoteEngine::start(EngineRequest request, Done done)
{
    EngineClient *client = m_client;
    auto ticket = std::make_shared<EngineTicket>();
    m_checks.start([client, ticket, request = std::move(request), done = std::move(done)]() mutable {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        {
            const auto sketch = decodeSketch(request); // its pixels go before the job does
            if (const auto *refusal = std::get_if<RequestRefusal>(&sketch)) {
                done(invalidImage(*refusal), 0);
                return;
            }
        }
        QMetaObject::invokeMethod(client, [client, ticket, request, done, started] {
            // cancel() sets the flag before it queues its call to the client: either this
            // sees it, or the job's id is there when that call runs.
            if (ticket->cancelled) {
                done(supersededFailure(), 0);
                return;
            }
            ticket->clientJob = client->run(request, [done, started](EngineOutcome outcome) {
                done(std::move(outcome), double(started->nsecsElapsed()) / 1e6);
            });
        });
    });
    return ticket;
}

void RemoteEngine::cancel(const std::shared_ptr<EngineTicket> &ticket)
{
    if (ticket->cancelled.exchange(true))
        return;
    EngineClient *client = m_client;
    QMetaObject::invokeMethod(client, [client, ticket] {
        if (ticket->clientJob != 0)
            client->cancel(ticket->clientJob);
    });
}

std::unique_ptr<ServiceEngine> makeServiceEngine(const EngineSettings &settings, QThreadPool &pool)
{
    if (settings.kind == EngineKind::Preview)
        return std::make_unique<PreviewEngine>(pool);
    return std::make_unique<RemoteEngine>(settings);
}

#include "serviceengine.h"

#include "a1111client.h"
#include "comfyuiclient.h"
#include "renderer.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QThreadPool>

void PreviewEngine::start(const EngineRequest &request, Done done)
{
    m_pool.start([request, done] {
        QElapsedTimer timer;
        timer.start();
        const QImage picture = renderPreview(
            RenderRequest{request.image, request.prompt, request.strength, request.seed});
        const double renderMs = double(timer.nsecsElapsed()) / 1e6;
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 92);
        done(EnginePicture{std::move(jpeg), PictureFormat::Jpeg, picture.size()}, renderMs);
    });
}

RemoteEngine::RemoteEngine(const EngineSettings &settings)
{
    if (settings.kind == EngineKind::ComfyUi)
        m_client = new ComfyUiClient(settings);
    else
        m_client = new A1111Client(settings);
    m_thread.setObjectName(QStringLiteral("engine"));
    m_client->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_client, &QObject::deleteLater);
    m_thread.start();
}

RemoteEngine::~RemoteEngine()
{
    m_thread.quit();
    m_thread.wait();
}

void RemoteEngine::start(const EngineRequest &request, Done done)
{
    EngineClient *client = m_client;
    QMetaObject::invokeMethod(client, [client, request, done] {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        client->run(request, [done, started](EngineOutcome outcome) {
            done(std::move(outcome), double(started->nsecsElapsed()) / 1e6);
        });
    });
}

std::unique_ptr<ServiceEngine> makeServiceEngine(const EngineSettings &settings, QThreadPool &pool)
{
    if (settings.kind == EngineKind::Preview)
        return std::make_unique<PreviewEngine>(pool);
    return std::make_unique<RemoteEngine>(settings);
}

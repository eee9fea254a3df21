#pragma once

#include "deployment.h"
#include "enginechoice.h"
#include "liveimage.h"
#include "serviceprocess.h"

#include <QObject>
#include <QString>

#include <functional>

class ApiKey;
class ServiceKeyStore;

// Where the live session's pictures come from now, and the key it connects with:
//  - the built-in service: a child process run here, with the preview renderer or the user's
//    engine behind it, and a key made for this launch that reaches the session in memory (no
//    record lookup, no keychain);
//  - the hosted service, with the key typed in the preferences (ServiceKeyStore) or, for the
//    deployment's own hosts only, the one its public record holds (ApiKey).
// apply() follows the preferences without a restart: the child starts again with the new
// engine, or stops for the hosted service; connectionChanged() tells the session to connect
// again with connection().
//
// Thread: GUI thread; key fetches complete there, later.
class PictureSource : public QObject
{
    Q_OBJECT
public:
    struct Connection
    {
        ServiceEndpoints endpoints;
        // Empty while the built-in service is not listening: connectionChanged() follows once
        // it is.
        LiveImage::KeyFetcher fetchKey;
    };

    // `apiKey` and `keys` outlive this object. Starts nothing before apply().
    PictureSource(Deployment deployment, const ApiKey *apiKey, ServiceKeyStore *keys,
                  ServiceProcess::Options options = {}, QObject *parent = nullptr);
    ~PictureSource() override;

    // Makes `choice` the source: starts, restarts or stops the built-in service as it needs.
    void apply(const EngineChoice &choice);
    const EngineChoice &choice() const { return m_choice; }

    Connection connection() const;
    // The typed key was replaced or removed: a hosted session connects again with it.
    void hostedKeyChanged();

    // The built-in service; Stopped while the hosted service is chosen.
    const ServiceProcess &builtIn() const { return *m_process; }
    // The built-in service in plain words, for the preferences: empty while it listens or is
    // not used.
    QString builtInProblem() const;

signals:
    // The session must connect again, with connection().
    void connectionChanged();
    // The built-in service listens again where it did before, after a crash: a session
    // waiting to retry may go at once.
    void builtInBack();
    void builtInStateChanged(ServiceProcess::State state);
    // Each line the built-in service printed.
    void builtInPrinted(const QString &line);

private:
    void ready(quint16 port);
    void fetchHostedKey(LiveImage::KeyDone done,
                        std::function<void(LiveImage::KeyFailure)> failed) const;
    bool recordKeyFits() const;
    void printOnce(const QString &line) const;

    Deployment m_deployment;
    const ApiKey *m_apiKey;
    ServiceKeyStore *m_keys;
    ServiceProcess *m_process;
    EngineChoice m_choice;
    bool m_applied = false;
    quint16 m_connectedPort = 0; // the built-in service's port the session was last given
    std::shared_ptr<QString> m_lastKeyProblem = std::make_shared<QString>();
};

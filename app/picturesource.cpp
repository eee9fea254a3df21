/*
 * Tracks the picture source chosen in the preferences and turns it into a Connection the live
 * session can use. apply() stores the choice, starts or stops the ServiceProcess child and emits
 * connectionChanged() when the session must connect again; for the built-in service, ready()
 * completes that once the child listens. m_lastKeyProblem is shared with pending callbacks, so
 * each key problem line is printed once until a key arrives.
 */
#include "picturesource.h"

#include "apikey.h"
#include "console.h"
#include "servicekey.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

// Key fetches complete after the call that started them, as the record lookup does.
void later(std::function<void()> call)
{
    // Queued on the application object, the call runs on a later event-loop pass, after the caller
    // has returned.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

// Compares the three host fields only; source and engine fields play no part.
bool sameHosts(const EngineChoice &a, const EngineChoice &b)
{
    return a.tokenBaseUrl == b.tokenBaseUrl && a.gatewayDomain == b.gatewayDomain &&
           a.realtimeBaseUrl == b.realtimeBaseUrl;
}

} // namespace

PictureSource::PictureSource(Deployment deployment, const ApiKey *apiKey, ServiceKeyStore *keys,
                             ServiceProcess::Options options, QObject *parent)
    : QObject(parent), m_deployment(std::move(deployment)), m_apiKey(apiKey), m_keys(keys),
      m_process(new ServiceProcess(std::move(options), this))
{
    connect(m_process, &ServiceProcess::ready, this, &PictureSource::ready);
    connect(m_process, &ServiceProcess::stateChanged, this, &PictureSource::builtInStateChanged);
    connect(m_process, &ServiceProcess::printed, this, &PictureSource::builtInPrinted);
}

PictureSource::~PictureSource() = default;

void PictureSource::apply(const EngineChoice &choice)
{
    // This is read before m_applied is set, so the very first apply() always emits
    // connectionChanged().
    const bool first = !m_applied;
    const EngineChoice before = m_choice;
    m_choice = choice;
    m_applied = true;
    if (choice.usesBuiltInService()) {
        const QStringList arguments = choice.serviceArguments();
        const ServiceProcess::State state = m_process->state();
        // Different arguments restart the child with the new engine. With the same arguments, a
        // child that is starting, restarting or running is left alone.
        const bool otherEngine = arguments != m_process->engineArguments();
        if (state == ServiceProcess::State::Stopped || state == ServiceProcess::State::Missing ||
            otherEngine)
            m_process->start(arguments);
        // The session waits for the child to listen (ready()), then connects again: the
        // drawing on screen goes to the new engine at once.
        if (first || !before.usesBuiltInService() || otherEngine) {
            // Port 0 matches no listening port, so the next ready() counts as new and brings the
            // reconnect.
            m_connectedPort = 0;
            emit connectionChanged();
        }
        return;
    }
    m_process->stop();
    m_connectedPort = 0;
    // The session reconnects only on the first call, when leaving the built-in service, or when a
    // host field changed.
    if (first || before.usesBuiltInService() || !sameHosts(before, choice))
        emit connectionChanged();
}

void PictureSource::ready(quint16 port)
{
    if (!m_choice.usesBuiltInService())
        return;
    // The child came back on the port the session already uses, so builtInBack() replaces a full
    // reconnect.
    if (port == m_connectedPort) {
        emit builtInBack();
        return;
    }
    m_connectedPort = port;
    emit connectionChanged();
}

void PictureSource::hostedKeyChanged()
{
    // Before the first apply() nothing is connected, and the built-in key never comes from the
    // store.
    if (m_applied && !m_choice.usesBuiltInService())
        emit connectionChanged();
}

QString PictureSource::builtInProblem() const
{
    if (!m_choice.usesBuiltInService())
        return {};
    switch (m_process->state()) {
    case ServiceProcess::State::Running:
    case ServiceProcess::State::Stopped:
        return {};
    case ServiceProcess::State::Starting:
        return QStringLiteral("The built-in service is starting");
    case ServiceProcess::State::Restarting:
        return QStringLiteral("The built-in service %1; restarting").arg(m_process->lastProblem());
    case ServiceProcess::State::Missing:
        return QStringLiteral("The built-in service cannot run: ") + m_process->lastProblem();
    }
    return {};
}

PictureSource::Connection PictureSource::connection() const
{
    Connection connection;
    if (m_choice.usesBuiltInService()) {
        // A Connection with an empty fetchKey makes the session wait; ready() later emits
        // connectionChanged().
        if (m_process->state() != ServiceProcess::State::Running)
            return connection;
        // Rebuilt at the child's current port, so a child restarted on another port gets matching
        // URLs.
        connection.endpoints = Deployment::localDefaults(m_process->port()).service;
        connection.fetchKey = [key = m_process->key()](LiveImage::KeyDone done,
                                                       std::function<void(LiveImage::KeyFailure)>) {
            later([done = std::move(done), key] { done(key); });
        };
        return connection;
    }
    connection.endpoints.restBase = m_choice.tokenBaseUrl;
    connection.endpoints.gatewayDomain = m_choice.gatewayDomain;
    connection.endpoints.realtimeBase = m_choice.realtimeBaseUrl;
    // Through a QPointer, a fetch after this object is gone calls neither done nor failed.
    connection.fetchKey = [self = QPointer<const PictureSource>(this)](
                              LiveImage::KeyDone done,
                              std::function<void(LiveImage::KeyFailure)> failed) {
        if (self)
            self->fetchHostedKey(std::move(done), std::move(failed));
    };
    return connection;
}

// True only while the current choice still has exactly the hosts the deployment file named.
bool PictureSource::recordKeyFits() const
{
    // The deployment's key goes to the deployment's own hosts, never to others.
    return m_deployment.namesHosts && sameHosts(m_choice, m_deployment.engineChoice);
}

void PictureSource::printOnce(const QString &line) const
{
    // A success clears the line, so the same failure prints again after a key has been fetched in
    // between.
    if (line == *m_lastKeyProblem)
        return;
    *m_lastKeyProblem = line;
    printConsoleLine(lcApp, ConsoleLevel::Error, line);
}

void PictureSource::fetchHostedKey(LiveImage::KeyDone done,
                                   std::function<void(LiveImage::KeyFailure)> failed) const
{
    const auto lastProblem = m_lastKeyProblem;
    // A stored typed key wins over the record key, and a failed read reports NotFound without
    // trying the record.
    if (m_keys->hasKey()) {
        m_keys->read([self = QPointer<const PictureSource>(this), lastProblem, done,
                      failed](const std::optional<QString> &key, ServiceKeyStore::Kept kept,
                              const QString &problem) {
            if (key) {
                lastProblem->clear();
                done(*key, kept == ServiceKeyStore::Kept::SessionOnly);
                return;
            }
            if (self)
                self->printOnce(QStringLiteral("The service key cannot be read from the "
                                               "keychain: ") +
                                problem);
            failed(LiveImage::KeyFailure::NotFound);
        });
        return;
    }
    if (recordKeyFits()) {
        LiveImage::fetcherOf(m_apiKey)(
            LiveImage::KeyDone{[done, lastProblem](const QString &key, bool sessionOnly) {
                lastProblem->clear();
                done(key, sessionOnly);
            }},
            failed);
        return;
    }
    printOnce(QStringLiteral("No service key for the hosted service: enter yours in Preferences"));
    // Queued like the other fetches, so failed never runs inside the caller.
    later([failed] { failed(LiveImage::KeyFailure::NotFound); });
}

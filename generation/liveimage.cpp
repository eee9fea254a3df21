#include "liveimage.h"

#include "console.h"
#include "userdefaults.h"

#include <mutex>

// What outlives the session on other threads: the key completion and the result callback
// (which the process-wide socket keeps) reach the session only through this.
struct LiveImage::Shared
{
    std::mutex mutex;
    LiveImage *session = nullptr; // null once the session is gone
    PictureReader *reader = nullptr;
    quint64 nextSequence = 0; // realtime network thread only
};

LiveImage::LiveImage(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_shared(std::make_shared<Shared>())
{
    m_shared->session = this;
    m_shared->reader = new PictureReader(m_setup.pictureLimits);
    m_shared->reader->moveToThread(realtimeNetworkThread());
    if (m_setup.fetchKey) {
        m_setup.fetchKey([shared = m_shared](const QString &key) {
            std::lock_guard lock(shared->mutex);
            if (shared->session)
                shared->session->connect(key);
        });
    }
}

LiveImage::~LiveImage()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->session = nullptr;
    if (m_shared->reader)
        m_shared->reader->deleteLater();
    m_shared->reader = nullptr;
}

void LiveImage::connect(const QString &key)
{
    auto client = std::make_shared<ServiceClient>(key, m_setup.endpoints, m_setup.realtime);
    auto connection =
        client->connect(QString::fromLatin1(applicationId), m_setup.connectionKey, throttleInterval,
                        [shared = m_shared](Outcome<LcmResponse> outcome) {
                            // The socket outlives sessions: only a live one hears its results.
                            LiveImage *session = nullptr;
                            {
                                std::lock_guard lock(shared->mutex);
                                session = shared->session;
                            }
                            if (session)
                                session->handleResult(std::move(outcome));
                        });
    // Made here, on the key's thread; published on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, client, connection] { setConnection(client, connection); },
        Qt::QueuedConnection);
}

void LiveImage::setConnection(std::shared_ptr<ServiceClient> client,
                              std::shared_ptr<TypedConnection> connection)
{
    m_serviceClient = std::move(client);
    m_connection = std::move(connection);
    emit connectionChanged();
}

void LiveImage::handleResult(Outcome<LcmResponse> outcome)
{
    if (const auto *error = std::get_if<RealtimeError>(&outcome)) {
        const QString line = error->description();
        QMetaObject::invokeMethod(
            this, [this, line] { printError(line); }, Qt::QueuedConnection);
        return;
    }
    const LcmResponse &response = std::get<LcmResponse>(outcome);
    if (response.images.empty())
        return;

    std::lock_guard lock(m_shared->mutex);
    if (!m_shared->session || !m_shared->reader)
        return;
    const quint64 sequence = m_shared->nextSequence++;
    m_shared->reader->read(response.images.front().url,
                           [shared = m_shared, sequence](std::optional<QByteArray> bytes) {
                               std::lock_guard lock(shared->mutex);
                               if (!shared->session)
                                   return;
                               LiveImage *session = shared->session;
                               QMetaObject::invokeMethod(
                                   session,
                                   [session, sequence, bytes = std::move(bytes)]() mutable {
                                       session->pictureRead(sequence, std::move(bytes));
                                   },
                                   Qt::QueuedConnection);
                           });
}

void LiveImage::pictureRead(quint64 sequence, std::optional<QByteArray> bytes)
{
    m_readsDone.emplace(sequence, std::move(bytes));
    for (auto it = m_readsDone.find(m_nextToAssign); it != m_readsDone.end();
         it = m_readsDone.find(m_nextToAssign)) {
        m_currentImage = std::move(it->second);
        m_readsDone.erase(it);
        ++m_nextToAssign;
        emit currentImageChanged();
    }
}

void LiveImage::sendSnapshot(const std::optional<QByteArray> &snapshot)
{
    if (!snapshot || !m_connection)
        return;
    send(*snapshot, UserDefaults::prompt(), UserDefaults::strength());
}

void LiveImage::send(const QByteArray &snapshot, const QString &prompt, double strength)
{
    if (!m_connection)
        return;
    const LcmInput input{prompt, jpegDataUrl(snapshot), m_seed, true, strength};
    if (const auto error = m_connection->send(input))
        printError(error->description());
}

void LiveImage::setSeed(qint64 seed)
{
    if (seed == m_seed)
        return;
    m_seed = seed;
    emit seedChanged();
}

void LiveImage::printError(const QString &line)
{
    printConsoleLine(line);
    emit errorPrinted(line);
}

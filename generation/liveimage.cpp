#include "liveimage.h"

#include "apikey.h"
#include "console.h"
#include "picturedecoder.h"
#include "userdefaults.h"

#include <QThreadPool>

#include <algorithm>
#include <mutex>

// What outlives the session on other threads: the key completion and the result callback
// (which the process-wide socket keeps) reach the session only through this.
struct LiveImage::Shared
{
    std::mutex mutex;
    LiveImage *session = nullptr; // null once the session is gone
    PictureReader *reader = nullptr; // set once; lives on the realtime network thread
    quint64 nextSequence = 0;        // realtime network thread only
};

namespace {

SessionStatus::Reason reasonOf(LiveImage::KeyFailure failure)
{
    switch (failure) {
    case LiveImage::KeyFailure::Unreachable:
        return SessionStatus::Reason::ServiceUnreachable;
    case LiveImage::KeyFailure::NotFound:
        return SessionStatus::Reason::KeyNotFound;
    case LiveImage::KeyFailure::Keychain:
        return SessionStatus::Reason::KeychainUnavailable;
    case LiveImage::KeyFailure::ServiceError:
        break;
    }
    return SessionStatus::Reason::ServiceError;
}

// A record without a usable key, or a keychain that refuses it, will not mend in a second.
bool isSlowToMend(LiveImage::KeyFailure failure)
{
    return failure == LiveImage::KeyFailure::NotFound ||
           failure == LiveImage::KeyFailure::Keychain;
}

// Error frames and undecodable frames answer a request; a failed socket or token does not.
bool answersARequest(const RealtimeError &error)
{
    using Kind = RealtimeError::Kind;
    return error.kind == Kind::ServiceFailure || error.kind == Kind::Decode ||
           error.kind == Kind::Parse;
}

} // namespace

LiveImage::KeyFetcher LiveImage::fetcherOf(const ApiKey *apiKey)
{
    return [apiKey](std::function<void(const QString &)> done,
                    std::function<void(KeyFailure)> failed) {
        apiKey->fetchKey(std::move(done), [failed = std::move(failed)](ApiKey::Failure failure) {
            switch (failure) {
            case ApiKey::Failure::Unreachable:
                return failed(KeyFailure::Unreachable);
            case ApiKey::Failure::ServiceError:
                return failed(KeyFailure::ServiceError);
            case ApiKey::Failure::NotFound:
                return failed(KeyFailure::NotFound);
            case ApiKey::Failure::Keychain:
                return failed(KeyFailure::Keychain);
            }
        });
    };
}

LiveImage::LiveImage(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_shared(std::make_shared<Shared>())
{
    if (!m_setup.realtime.clock)
        m_setup.realtime.clock = [] { return std::chrono::steady_clock::now(); };
    m_shared->session = this;
    m_shared->reader = new PictureReader(m_setup.pictureLimits);
    m_shared->reader->moveToThread(realtimeNetworkThread());
    m_keyRetryTimer.setSingleShot(true);
    QObject::connect(&m_keyRetryTimer, &QTimer::timeout, this, &LiveImage::fetchKey);
    m_status = SessionStatus(m_statusInputs);
    fetchKey();
}

LiveImage::~LiveImage()
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->session = nullptr;
    m_shared->reader->deleteLater();
}

void LiveImage::post(const std::shared_ptr<Shared> &shared, std::function<void(LiveImage *)> call)
{
    // Posting calls nothing back, so holding the lock here is safe; it keeps the session alive
    // until the call is queued, and a queued call dies with its receiver.
    std::lock_guard lock(shared->mutex);
    if (LiveImage *session = shared->session) {
        QMetaObject::invokeMethod(
            session, [session, call = std::move(call)] { call(session); }, Qt::QueuedConnection);
    }
}

void LiveImage::fetchKey()
{
    if (!m_setup.fetchKey || m_keyFetching || m_connection)
        return;
    m_keyFetching = true;
    m_setup.fetchKey(
        [shared = m_shared](const QString &key) {
            post(shared, [key](LiveImage *session) { session->connect(key); });
        },
        [shared = m_shared](KeyFailure failure) {
            post(shared, [failure](LiveImage *session) { session->keyFailed(failure); });
        });
}

void LiveImage::keyFailed(KeyFailure failure)
{
    m_keyFetching = false;
    const bool slow = isSlowToMend(failure);
    const auto first = slow ? m_setup.keyMissingRetryFirst : m_setup.keyRetryFirst;
    const auto most = slow ? m_setup.keyMissingRetryMax : m_setup.keyRetryMax;
    if (!m_keyFailure || isSlowToMend(*m_keyFailure) != slow)
        m_keyRetryDelay = first; // a new kind of failure starts its own schedule
    m_keyFailure = failure;
    m_keyRetryTimer.start(m_keyRetryDelay);
    m_keyRetryDelay = std::min(most, m_keyRetryDelay * 2);

    m_statusInputs.key = SessionStatus::Key::Failed;
    m_statusInputs.keyFailure = reasonOf(failure);
    updateStatus();
}

void LiveImage::retryNow()
{
    switch (m_status.retry()) {
    case SessionStatus::Retry::KeyFetch:
        m_keyRetryTimer.stop();
        fetchKey();
        break;
    case SessionStatus::Retry::Connection:
        if (m_connection)
            m_connection->retryNow();
        break;
    case SessionStatus::Retry::Nothing:
        break;
    }
}

void LiveImage::connectionStatusChanged(const ConnectionStatus &status)
{
    using Link = SessionStatus::Link;
    switch (status.state) {
    case ConnectionStatus::State::Connecting:
        m_statusInputs.link = Link::Connecting;
        break;
    case ConnectionStatus::State::Open:
        if (m_statusInputs.link != Link::Open && m_ledger)
            m_ledger->opened();
        m_statusInputs.link = Link::Open;
        break;
    case ConnectionStatus::State::Offline:
        // What was in flight on the lost socket gets no answer; a retry sends the latest again.
        if (m_ledger)
            m_ledger->closed();
        m_statusInputs.link = status.reason == ConnectionStatus::Reason::None ? Link::Idle
                                                                               : Link::Offline;
        break;
    }
    switch (status.reason) {
    case ConnectionStatus::Reason::None:
        m_statusInputs.linkFailure = SessionStatus::Reason::None;
        break;
    case ConnectionStatus::Reason::Unreachable:
        m_statusInputs.linkFailure = SessionStatus::Reason::ServiceUnreachable;
        break;
    case ConnectionStatus::Reason::KeyRefused:
        m_statusInputs.linkFailure = SessionStatus::Reason::KeyRefused;
        break;
    case ConnectionStatus::Reason::ServiceError:
        m_statusInputs.linkFailure = SessionStatus::Reason::ServiceError;
        break;
    }
    updateStatus();
}

void LiveImage::connect(const QString &key)
{
    auto client = std::make_shared<ServiceClient>(key, m_setup.endpoints, m_setup.realtime);
    auto connection =
        client->connect(QString::fromLatin1(applicationId), m_setup.connectionKey, throttleInterval,
                        [shared = m_shared](Outcome<LcmResponse> outcome) {
                            // The socket outlives sessions: only a live one hears its results.
                            deliver(shared, std::move(outcome));
                        },
                        [shared = m_shared](const ConnectionStatus &status) {
                            post(shared, [status](LiveImage *session) {
                                session->connectionStatusChanged(status);
                            });
                        });
    // Made on the key's thread; published on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, client, connection] { setConnection(client, connection); },
        Qt::QueuedConnection);
}

void LiveImage::setConnection(std::shared_ptr<ServiceClient> client,
                              std::shared_ptr<TypedConnection> connection)
{
    m_keyFetching = false;
    m_keyRetryTimer.stop();
    m_keyFailure.reset();
    m_serviceClient = std::move(client);
    m_connection = std::move(connection);
    // The connection's throttle starts now too.
    m_ledger.emplace(throttleInterval, m_setup.realtime.clock);
    m_statusInputs.key = SessionStatus::Key::Arrived;
    m_statusInputs.keyFailure = SessionStatus::Reason::None;
    updateStatus();
    emit connectionChanged();
    // The drawing present before the connection (a restored one above all) gets its picture,
    // once the throttle that started with the connection lets a request through, unless a
    // newer snapshot has gone out by then.
    m_sentSinceConnected = false;
    QTimer::singleShot(throttleInterval + std::chrono::milliseconds(1), this, [this] {
        if (m_latestSnapshot && !m_sentSinceConnected)
            send(*m_latestSnapshot, UserDefaults::prompt(), UserDefaults::strength());
    });
}

void LiveImage::handleResult(Outcome<LcmResponse> outcome)
{
    deliver(m_shared, std::move(outcome));
}

void LiveImage::deliver(const std::shared_ptr<Shared> &shared, Outcome<LcmResponse> outcome)
{
    if (const auto *error = std::get_if<RealtimeError>(&outcome)) {
        const QString line = error->description();
        if (answersARequest(*error))
            post(shared, [line](LiveImage *session) { session->answeredWithoutPicture(line); });
        else
            post(shared, [line](LiveImage *session) { session->printError(line); });
        return;
    }
    const LcmResponse &response = std::get<LcmResponse>(outcome);
    if (response.images.empty()) {
        post(shared, [](LiveImage *session) { session->answeredWithoutPicture({}); });
        return;
    }
    PictureReader *reader = nullptr;
    quint64 sequence = 0;
    {
        std::lock_guard lock(shared->mutex);
        if (!shared->session)
            return;
        // Deleted later on this very thread, so it outlives this call.
        reader = shared->reader;
        sequence = shared->nextSequence++;
    }
    post(shared, [sequence](LiveImage *session) { session->resultArrived(sequence); });
    reader->read(response.images.front(), [shared, sequence](std::optional<QByteArray> bytes) {
        if (!bytes) {
            post(shared, [sequence](LiveImage *session) {
                session->pictureRead(sequence, std::nullopt, QImage(), QString());
            });
            return;
        }
        // A few milliseconds for a 768² JPEG: on a pool thread, so neither the screen nor the
        // socket waits for it.
        QThreadPool::globalInstance()->start([shared, sequence, bytes = std::move(*bytes)] {
            QString error;
            std::optional<QImage> picture = decodePicture(bytes, &error);
            const QString line = picture
                                     ? QString()
                                     : QStringLiteral("The result is not a picture: ") + error;
            post(shared, [sequence, bytes, picture = picture.value_or(QImage()),
                          line](LiveImage *session) {
                session->pictureRead(sequence, bytes, picture, line);
            });
        });
    });
}

void LiveImage::resultArrived(quint64 sequence)
{
    PendingPicture &pending = m_pending[sequence];
    if (m_ledger) {
        if (const auto request = m_ledger->answered())
            pending.caption = *request;
    }
    updateStatus();
}

void LiveImage::answeredWithoutPicture(const QString &errorLine)
{
    if (m_ledger)
        m_ledger->answered();
    if (!errorLine.isEmpty())
        printError(errorLine);
    updateStatus();
}

void LiveImage::pictureRead(quint64 sequence, std::optional<QByteArray> bytes, QImage picture,
                            QString decodeError)
{
    PendingPicture &pending = m_pending[sequence];
    pending.read = true;
    pending.bytes = std::move(bytes);
    pending.picture = std::move(picture);
    pending.decodeError = std::move(decodeError);
    for (auto it = m_pending.find(m_nextToAssign); it != m_pending.end() && it->second.read;
         it = m_pending.find(m_nextToAssign)) {
        PendingPicture done = std::move(it->second);
        m_pending.erase(it);
        ++m_nextToAssign;
        if (!done.decodeError.isEmpty()) {
            printError(done.decodeError); // the previous picture stays
            continue;
        }
        m_currentImage = std::move(done.bytes);
        m_currentPicture = std::move(done.picture);
        m_caption = m_currentImage ? done.caption : RequestLedger::Request{};
        emit currentImageChanged();
    }
}

void LiveImage::rememberSnapshot(const std::optional<QByteArray> &snapshot)
{
    m_latestSnapshot = snapshot;
}

void LiveImage::sendSnapshot(const std::optional<QByteArray> &snapshot)
{
    m_latestSnapshot = snapshot;
    if (!snapshot || !m_connection)
        return;
    send(*snapshot, UserDefaults::prompt(), UserDefaults::strength());
}

void LiveImage::send(const QByteArray &snapshot, const QString &prompt, double strength)
{
    if (!m_connection)
        return;
    LcmInput input{prompt, {}, m_seed, true, strength};
    input.imageJpeg = snapshot; // its data URL is made only if the throttle lets it pass
    if (const auto error = m_connection->send(input)) {
        printError(error->description());
        return;
    }
    m_sentSinceConnected = true;
    m_ledger->sent({prompt, strength});
    // A request on an idle connection opens a socket.
    if (m_statusInputs.link == SessionStatus::Link::Idle)
        m_statusInputs.link = SessionStatus::Link::Connecting;
    updateStatus();
}

void LiveImage::updateStatus()
{
    m_statusInputs.inFlight = m_ledger && m_ledger->inFlight();
    const SessionStatus status(m_statusInputs);
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged();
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

#include "liveimage.h"

#include "apikey.h"
#include "console.h"
#include "picturedecoder.h"
#include "worker.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <utility>
#include <mutex>

// What outlives the session on other threads: the key completion and the socket's callbacks
// reach the session only through this.
struct LiveImage::Shared
{
    std::mutex mutex;
    LiveImage *session = nullptr; // null once the session is gone
    PictureReader *reader = nullptr; // set once; lives on the realtime network thread
    // Read by decodes on the decoder's thread: the session is closing (a decode gives up), and the
    // side of the square pictures are shown in, in device pixels (0: decode whole).
    std::atomic<bool> stopping{false};
    std::atomic<int> pictureSide{0};
};

namespace {

// Decodes every result's picture, one after another in the order they came. One thread, so
// one heap keeps the few freed picture-sized buffers the next results reuse (allocator.h):
// on pool threads, each kept its own, and a second thread joining at some random moment
// stepped the resident set up by a picture or two.
Worker &pictureDecoder()
{
    // Destroyed at exit; a decode still queued then gives up at once (the session is gone).
    static Worker worker(QStringLiteral("sketchmind-decoder"));
    return worker;
}

// The answer a service gives to a request that a newer one from the same client replaced
// while it waited: the request ends, nothing went wrong.
const QString kSuperseded = QStringLiteral("superseded");

SessionStatus::Reason reasonOf(LiveImage::KeyFailure failure)
{
    switch (failure) {
    case LiveImage::KeyFailure::Unreachable:
        return SessionStatus::Reason::ServiceUnreachable;
    case LiveImage::KeyFailure::NotFound:
        return SessionStatus::Reason::KeyNotFound;
    case LiveImage::KeyFailure::ServiceError:
        break;
    }
    return SessionStatus::Reason::ServiceError;
}

// A record without a usable key will not mend in a second.
bool isSlowToMend(LiveImage::KeyFailure failure)
{
    return failure == LiveImage::KeyFailure::NotFound;
}

// Error frames and undecodable frames answer a request; a failed socket or token does not.
bool answersARequest(const RealtimeError &error)
{
    using Kind = RealtimeError::Kind;
    return error.kind == Kind::ServiceFailure || error.kind == Kind::Decode ||
           error.kind == Kind::Parse;
}

// The service's reason as the status shows it: one line of at most 120 characters.
QString plainReason(const RealtimeError &error)
{
    if (error.kind != RealtimeError::Kind::ServiceFailure)
        return QStringLiteral("an answer that could not be read");
    QString reason = error.reason.simplified();
    for (QChar &c : reason) {
        if (!c.isPrint())
            c = QLatin1Char(' ');
    }
    constexpr qsizetype most = 120;
    if (reason.size() > most)
        reason = reason.left(most - 1) + QChar(0x2026);
    return reason.isEmpty() ? error.type.simplified().left(most) : reason;
}

} // namespace

LiveImage::KeyFetcher LiveImage::fetcherOf(const ApiKey *apiKey)
{
    return [apiKey](KeyDone done, std::function<void(KeyFailure)> failed) {
        // Told before the completion runs, on the same thread.
        auto sessionOnly = std::make_shared<bool>(false);
        apiKey->fetchKey(
            [done = std::move(done), sessionOnly](const QString &key) { done(key, *sessionOnly); },
            [failed = std::move(failed)](ApiKey::Failure failure) {
                switch (failure) {
                case ApiKey::Failure::Unreachable:
                    return failed(KeyFailure::Unreachable);
                case ApiKey::Failure::ServiceError:
                    return failed(KeyFailure::ServiceError);
                case ApiKey::Failure::NotFound:
                    return failed(KeyFailure::NotFound);
                }
            },
            [sessionOnly] { *sessionOnly = true; });
    };
}

namespace {
MonotonicClock clockOf(const RealtimeOptions &options)
{
    if (options.clock)
        return options.clock;
    return [] {
        return std::chrono::steady_clock::now();
    };
}
} // namespace

LiveImage::LiveImage(Setup setup, QObject *parent)
    : QObject(parent), m_setup(std::move(setup)), m_shared(std::make_shared<Shared>()),
      m_gate({throttleInterval, 2, m_setup.answerTimeout}, clockOf(m_setup.realtime),
             {[this](quint64 id, const Request &request, const QByteArray &jpeg) {
                  pass(id, request, jpeg);
              },
              [this] { emit liveSnapshotWanted(); }, [this] { timedOut(); },
              [this](std::optional<RequestGate::TimePoint> at) {
                  wakeGateAt(at);
              }})
{
    m_setup.realtime.clock = clockOf(m_setup.realtime);
    m_shared->session = this;
    m_shared->reader = new PictureReader(m_setup.pictureLimits);
    m_shared->reader->moveToThread(realtimeNetworkThread());
    m_keyRetryTimer.setSingleShot(true);
    QObject::connect(&m_keyRetryTimer, &QTimer::timeout, this, &LiveImage::fetchKey);
    m_gateTimer.setSingleShot(true);
    m_gateTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_gateTimer, &QTimer::timeout, this, [this] { m_gate.wake(); });
    m_status = SessionStatus(m_statusInputs);
    fetchKey();
}

LiveImage::~LiveImage()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->session = nullptr;
        m_shared->stopping = true;
        m_shared->reader->deleteLater();
    }
    if (m_connection)
        m_connection->close();
}

void LiveImage::post(const std::shared_ptr<Shared> &shared, std::function<void(LiveImage *)> call)
{
    // Posting calls nothing back, so holding the lock here is safe; it keeps the session alive
    // until the call is queued, and a queued call dies with its receiver. Calls posted from
    // one thread run in the order they were posted.
    std::lock_guard lock(shared->mutex);
    if (LiveImage *session = shared->session) {
        QMetaObject::invokeMethod(
            session, [session, call = std::move(call)] { call(session); }, Qt::QueuedConnection);
    }
}

void LiveImage::postToConnection(const std::shared_ptr<Shared> &shared, quint64 generation,
                                 std::function<void(LiveImage *)> call)
{
    post(shared, [generation, call = std::move(call)](LiveImage *session) {
        if (session->m_generation == generation)
            call(session);
    });
}

void LiveImage::fetchKey()
{
    if (!m_setup.fetchKey || m_keyFetching || m_connection)
        return;
    m_keyFetching = true;
    m_setup.fetchKey(
        KeyDone{
            [shared = m_shared, generation = m_generation](const QString &key, bool sessionOnly) {
                postToConnection(shared, generation, [key, sessionOnly](LiveImage *session) {
                    session->connect(key, sessionOnly);
                });
            }},
        [shared = m_shared, generation = m_generation](KeyFailure failure) {
            postToConnection(shared, generation,
                             [failure](LiveImage *session) { session->keyFailed(failure); });
        });
}

void LiveImage::reconnect(KeyFetcher fetcher, ServiceEndpoints endpoints)
{
    ++m_generation;
    m_gate.close();
    m_keyFetching = false;
    m_keyRetryTimer.stop();
    m_keyFailure.reset();
    m_keyRetryDelay = std::chrono::milliseconds(0);
    m_closingAfterTimeout = false;
    m_resendAfterClose = false;
    // The socket object goes with its last connection, so the next one is made with the new
    // key and endpoints rather than found in the pool with the old ones.
    const bool hadConnection = m_connection != nullptr;
    if (m_connection)
        m_connection->close();
    m_connection.reset();
    m_serviceClient.reset();
    const SessionStatus::BuiltIn builtIn = m_statusInputs.builtIn;
    m_statusInputs = {};
    m_statusInputs.builtIn = builtIn;
    m_setup.fetchKey = std::move(fetcher);
    m_setup.endpoints = std::move(endpoints);
    updateStatus();
    if (hadConnection)
        emit connectionChanged();
    fetchKey();
}

void LiveImage::setBuiltInService(SessionStatus::BuiltIn state)
{
    if (state == m_statusInputs.builtIn)
        return;
    m_statusInputs.builtIn = state;
    updateStatus();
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
    case SessionStatus::Retry::Request:
        m_statusInputs.noAnswer = false;
        if (m_closingAfterTimeout) {
            // The socket the time-out closed has not reported its close yet: a request sent
            // now would meet it; it goes out once the close has landed.
            m_resendAfterClose = true;
            m_statusInputs.link = SessionStatus::Link::Connecting;
        } else {
            m_gate.resendLost();
        }
        updateStatus();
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
        // Each open follows a state that is not Open: this is a new socket.
        m_gate.socketOpened();
        m_statusInputs.link = Link::Open;
        break;
    case ConnectionStatus::State::Offline:
        // What was handed to the lost socket gets no answer. A socket lost by accident comes
        // back by itself, and the newest unanswered request goes out on it again; after a
        // clean close the next change reconnects.
        m_gate.socketLost(status.reason != ConnectionStatus::Reason::None);
        m_statusInputs.link = status.reason == ConnectionStatus::Reason::None ? Link::Idle
                                                                               : Link::Offline;
        m_closingAfterTimeout = false;
        if (std::exchange(m_resendAfterClose, false) && m_gate.resendLost())
            m_statusInputs.link = Link::Connecting;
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

void LiveImage::connect(const QString &key, bool sessionOnly)
{
    if (m_connection)
        return;
    m_statusInputs.keySessionOnly = sessionOnly;
    auto client = std::make_shared<ServiceClient>(key, m_setup.endpoints, m_setup.realtime);
    // The socket object outlives no session: the callbacks only ever find this one, or none,
    // and only while it has not connected again.
    const std::shared_ptr<Shared> shared = m_shared;
    const quint64 generation = m_generation;
    auto connection = client->connect(
        QString::fromLatin1(applicationId), m_setup.connectionKey,
        [shared, generation](Outcome<LcmResponse> outcome) {
            if (auto *response = std::get_if<LcmResponse>(&outcome)) {
                postToConnection(shared, generation,
                                 [response = std::move(*response)](LiveImage *session) {
                                     session->resultArrived(response);
                                 });
            } else {
                postToConnection(shared, generation,
                                 [error = std::get<RealtimeError>(std::move(outcome))](
                                     LiveImage *session) { session->errorArrived(error); });
            }
        },
        [shared, generation](const ConnectionStatus &status) {
            postToConnection(shared, generation, [status](LiveImage *session) {
                session->connectionStatusChanged(status);
            });
        },
        [shared, generation](quint64 id, std::optional<std::chrono::steady_clock::time_point> at) {
            postToConnection(shared, generation, [id, at](LiveImage *session) {
                session->m_gate.handedOver(id, at);
                session->updateStatus();
            });
        });
    setConnection(std::move(client), std::move(connection));
}

void LiveImage::setConnection(std::shared_ptr<ServiceClient> client,
                              std::shared_ptr<TypedConnection> connection)
{
    m_keyFetching = false;
    m_keyRetryTimer.stop();
    m_keyFailure.reset();
    m_serviceClient = std::move(client);
    m_connection = std::move(connection);
    m_statusInputs.key = SessionStatus::Key::Arrived;
    m_statusInputs.keyFailure = SessionStatus::Reason::None;
    updateStatus();
    emit connectionChanged();
    // What waited for the connection goes out once its first window has gone by.
    m_gate.open();
}

void LiveImage::send(const QByteArray &snapshot, const QString &prompt, double strength, bool blank)
{
    if (snapshot.isEmpty())
        return;
    m_gate.offer({prompt, strength, m_seed, blank}, snapshot);
}

void LiveImage::sendLive(const QString &prompt, double strength)
{
    m_gate.offerLive({prompt, strength, m_seed, false});
}

void LiveImage::liveSnapshotReady(const QByteArray &jpeg)
{
    m_gate.liveSnapshotReady(jpeg);
}

void LiveImage::pass(quint64 id, const Request &request, const QByteArray &jpeg)
{
    LcmInput input{request.prompt, {}, request.seed, true, request.strength};
    input.imageJpeg = jpeg; // its data URL is written on the realtime thread
    if (const auto error = m_connection->send(id, input)) {
        printError(error->description());
        m_gate.handedOver(id, std::nullopt);
        return;
    }
    // A request on an idle connection opens a socket.
    if (m_statusInputs.link == SessionStatus::Link::Idle)
        m_statusInputs.link = SessionStatus::Link::Connecting;
    updateStatus();
}

void LiveImage::timedOut()
{
    printError(QStringLiteral("No answer from the service within %1 s")
                   .arg(double(m_setup.answerTimeout.count()) / 1000.0));
    m_statusInputs.noAnswer = true;
    // A late answer on this socket would be taken for a newer request's: a new socket
    // starts a new record.
    if (m_connection) {
        m_connection->close();
        m_closingAfterTimeout = true;
    }
    updateStatus();
}

void LiveImage::wakeGateAt(std::optional<RequestGate::TimePoint> at)
{
    if (!at) {
        m_gateTimer.stop();
        return;
    }
    using namespace std::chrono;
    // Whole milliseconds, and strictly after: the window opens only once it has gone by.
    const auto wait = ceil<milliseconds>(*at - m_setup.realtime.clock()) + milliseconds(1);
    m_gateTimer.start(std::max(milliseconds(1), wait));
}

void LiveImage::resultArrived(const LcmResponse &response)
{
    const std::optional<Request> request = m_gate.answered();
    if (!request) {
        printError(QStringLiteral("A result came with no request waiting for it; ignored"));
        return;
    }
    m_statusInputs.noAnswer = false;
    updateStatus();
    if (response.images.empty())
        return;
    PictureReader *reader = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        // Deleted later on its own thread, so it outlives this call.
        reader = m_shared->reader;
    }
    const quint64 sequence = ++m_resultsArrived;
    ++m_picturesBeingRead;
    reader->read(response.images.front(), [shared = m_shared, sequence,
                                           request = *request](std::optional<QByteArray> bytes) {
        if (!bytes) {
            post(shared, [sequence, request](LiveImage *session) {
                session->pictureRead(sequence, request, std::nullopt, QImage(), QString());
            });
            return;
        }
        // A few milliseconds for a 768² JPEG: on the decoder's thread, so neither the screen
        // nor the socket waits for it.
        pictureDecoder().post([shared, sequence, request, bytes = std::move(*bytes)] {
            QString error;
            PictureBudget budget;
            budget.stop = &shared->stopping;
            std::optional<QImage> picture =
                decodePicture(bytes, &error, budget, shared->pictureSide.load());
            const QString line = picture
                                     ? QString()
                                     : QStringLiteral("The result is not a picture: ") + error;
            post(shared, [sequence, request, bytes, picture = picture.value_or(QImage()),
                          line](LiveImage *session) {
                session->pictureRead(sequence, request, bytes, picture, line);
            });
        });
    });
}

void LiveImage::errorArrived(const RealtimeError &error)
{
    if (!answersARequest(error)) {
        printError(error.description());
        updateStatus();
        return;
    }
    const std::optional<Request> request = m_gate.answered();
    m_statusInputs.noAnswer = false;
    if (error.kind == RealtimeError::Kind::ServiceFailure && error.type == kSuperseded) {
        // A newer request of ours took its place at the service.
        printConsoleLine(lcGeneration, ConsoleLevel::Debug,
                         QStringLiteral("request superseded at the service: ") + error.reason);
        updateStatus();
        return;
    }
    printError(error.description());
    if (request)
        m_statusInputs.serviceError = plainReason(error);
    updateStatus();
}

void LiveImage::pictureRead(quint64 sequence, const Request &request,
                            std::optional<QByteArray> bytes, QImage picture, QString decodeError)
{
    --m_picturesBeingRead;
    if (sequence < m_shownResult)
        return; // a newer picture is on screen already
    if (!decodeError.isEmpty()) {
        printError(decodeError); // the previous picture stays
        return;
    }
    m_shownResult = sequence;
    m_currentImage = std::move(bytes);
    m_currentPicture = std::move(picture);
    m_caption = m_currentImage ? request : Request{};
    if (m_currentImage) {
        m_statusInputs.serviceError.reset();
        updateStatus();
    }
    emit currentImageChanged();
}

void LiveImage::updateStatus()
{
    // A request that passed the gate is handed to the socket on the realtime thread's next
    // turn, or waits there for the socket (then the link's state shows instead).
    m_statusInputs.inFlight = m_gate.unanswered() > 0;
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
    printConsoleLine(lcGeneration, ConsoleLevel::Error, line);
    emit errorPrinted(line);
}

int LiveImage::pictureSide() const
{
    return m_shared->pictureSide.load();
}

void LiveImage::setPictureSide(int side)
{
    side = std::max(0, side);
    if (m_shared->pictureSide.exchange(side) != side)
        emit pictureSideChanged();
}

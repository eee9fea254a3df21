#include "realtime.h"

#include "tokenrequest.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <cmath>

#include <mutex>

namespace {

const char *const kErrorProperty = "sketchmindError";
const char *const kFinishedProperty = "sketchmindFinished";
const char *const kOpenedProperty = "sketchmindOpened";
const char *const kCloseFrameProperty = "sketchmindCloseFrame";

// Qt 6.4 reports a refused upgrade only in the error text: "...Unhandled http status code:
// 403 (Forbidden)." Zero when the text names no status.
int refusedUpgradeStatus(const QString &errorText)
{
    static const QRegularExpression pattern(QStringLiteral("status code: (\\d{3})\\b"));
    const QRegularExpressionMatch match = pattern.match(errorText);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

bool isKeyRefusal(int status)
{
    return status == 401 || status == 403;
}

ConnectionStatus offline(ConnectionStatus::Reason reason)
{
    return {ConnectionStatus::State::Offline, reason};
}

struct NetworkThread
{
    std::mutex mutex;
    QThread *thread = nullptr;
    // Every live socket object; one leaves when its last connection goes, or at exit.
    QList<RealtimeSocket *> sockets;
    QHash<QString, std::weak_ptr<RealtimeSocket>> pool;
};

NetworkThread &networkState()
{
    static NetworkThread state;
    return state;
}

// Runs inside ~QCoreApplication: socket objects are deleted on their own thread before
// the thread is stopped, so no QObject outlives its event loop.
void stopNetworkThread()
{
    NetworkThread &state = networkState();
    QThread *thread = nullptr;
    QList<RealtimeSocket *> sockets;
    {
        std::lock_guard lock(state.mutex);
        thread = std::exchange(state.thread, nullptr);
        sockets = std::exchange(state.sockets, {});
        state.pool.clear();
    }
    if (!thread)
        return;
    for (RealtimeSocket *socket : sockets)
        socket->deleteLater();
    thread->quit();
    thread->wait();
    delete thread;
}

} // namespace

QThread *realtimeNetworkThread()
{
    NetworkThread &state = networkState();
    std::lock_guard lock(state.mutex);
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("sketchmind-realtime"));
        state.thread->start();
        qAddPostRoutine(stopNetworkThread);
    }
    return state.thread;
}

// ---------------------------------------------------------------------------------------
// ServiceClient

ServiceClient::ServiceClient(QString credentials, ServiceEndpoints endpoints,
                             RealtimeOptions options)
    : m_credentials(std::move(credentials)), m_endpoints(std::move(endpoints)),
      m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] {
            return std::chrono::steady_clock::now();
        };
}

namespace {
// The last connection to a socket object is gone: it closes, and is deleted on its thread,
// unless the application's end has taken it already.
void releaseSocket(RealtimeSocket *socket)
{
    NetworkThread &state = networkState();
    std::lock_guard lock(state.mutex);
    if (!state.sockets.removeOne(socket))
        return;
    socket->close();
    socket->deleteLater();
}
} // namespace

std::shared_ptr<TypedConnection> ServiceClient::connect(const QString &applicationId,
                                                        const QString &connectionKey,
                                                        ResultCallback resultCallback,
                                                        StatusCallback statusCallback,
                                                        HandOverCallback handOverCallback) const
{
    const QString poolKey = applicationId + QLatin1Char(':') + connectionKey;
    QThread *thread = realtimeNetworkThread();
    NetworkThread &state = networkState();
    std::shared_ptr<RealtimeSocket> socket;
    {
        std::lock_guard lock(state.mutex);
        socket = state.pool.value(poolKey).lock();
        if (!socket) {
            auto resultHandler = [resultCallback](LcmResponse response) {
                resultCallback(std::move(response));
            };
            auto errorHandler = [resultCallback](const RealtimeError &error) {
                resultCallback(error);
            };
            auto *made = new RealtimeSocket(applicationId, *this, std::move(resultHandler),
                                            std::move(errorHandler), std::move(statusCallback),
                                            std::move(handOverCallback));
            made->moveToThread(thread);
            socket = std::shared_ptr<RealtimeSocket>(made, releaseSocket);
            state.pool.insert(poolKey, socket);
            state.sockets.append(made);
        }
    }
    return std::make_shared<TypedConnection>(std::move(socket));
}

// ---------------------------------------------------------------------------------------
// TypedConnection

TypedConnection::TypedConnection(std::shared_ptr<RealtimeSocket> socket)
    : m_socket(std::move(socket))
{}

TypedConnection::~TypedConnection() = default;

std::optional<RealtimeError> TypedConnection::send(quint64 requestId, const LcmInput &input)
{
    if (!std::isfinite(input.strength)) {
        return RealtimeError::other(RealtimeError::Kind::Encode,
                                    QStringLiteral("the strength is not a finite number"));
    }
    m_socket->submit(requestId, input);
    return std::nullopt;
}

void TypedConnection::close()
{
    m_socket->close();
}

void TypedConnection::retryNow()
{
    m_socket->retryNow();
}

// ---------------------------------------------------------------------------------------
// RealtimeSocket

RealtimeSocket::RealtimeSocket(QString applicationId, ServiceClient client,
                               ResultHandler resultHandler, ErrorHandler errorHandler,
                               StatusCallback statusCallback, HandOverCallback handOverCallback)
    : m_applicationId(std::move(applicationId)), m_client(std::move(client)),
      m_resultHandler(std::move(resultHandler)), m_errorHandler(std::move(errorHandler)),
      m_statusCallback(std::move(statusCallback)), m_handOverCallback(std::move(handOverCallback)),
      m_retryDelay(m_client.options().firstRetryDelay), m_retryTimer(new QTimer(this))
{
    m_retryTimer->setSingleShot(true);
    QObject::connect(m_retryTimer, &QTimer::timeout, this, &RealtimeSocket::retry);
}

RealtimeSocket::~RealtimeSocket() = default;

void RealtimeSocket::submit(quint64 requestId, LcmInput input)
{
    QMetaObject::invokeMethod(
        this, [this, requestId, input = std::move(input)] { onSubmit(requestId, input); },
        Qt::QueuedConnection);
}

void RealtimeSocket::close()
{
    QMetaObject::invokeMethod(
        this, [this] { onClose(); }, Qt::QueuedConnection);
}

void RealtimeSocket::retryNow()
{
    QMetaObject::invokeMethod(
        this, [this] { onRetryNow(); }, Qt::QueuedConnection);
}

void RealtimeSocket::onSubmit(quint64 requestId, const LcmInput &input)
{
    Frame frame;
    try {
        frame.text = encodeJsonText(input);
    } catch (const std::exception &ex) {
        report(RealtimeError::other(RealtimeError::Kind::Encode, QString::fromUtf8(ex.what())));
        if (m_handOverCallback)
            m_handOverCallback(requestId, std::nullopt);
        return;
    }
    cancelWaiting(); // a newer request replaces it
    m_waiting = Waiting{requestId, std::move(frame)};
    m_everSubmitted = true;
    m_closedByUs = false;
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        handOver(m_socket);
        return;
    }
    // Opening, waiting for a token, or backing off: the request waits for the socket.
    if (m_retryTimer->isActive())
        return;
    open();
}

void RealtimeSocket::cancelWaiting()
{
    if (const auto waiting = std::exchange(m_waiting, std::nullopt); waiting && m_handOverCallback)
        m_handOverCallback(waiting->requestId, std::nullopt);
}

void RealtimeSocket::onClose()
{
    m_closedByUs = true;
    m_retryTimer->stop();
    m_retryDelay = m_client.options().firstRetryDelay;
    m_failing = false;
    cancelWaiting();
    if (m_socket) {
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        // One still opening has no connection to send a close frame on.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->close(QWebSocketProtocol::CloseCodeNormal,
                          QStringLiteral("Programmatically closed"));
        else
            socket->abort();
    }
    if (m_status)
        setStatus(offline(ConnectionStatus::Reason::None));
    publishState();
}

void RealtimeSocket::onRetryNow()
{
    if (m_socket || m_connecting || m_refreshingToken || !m_everSubmitted)
        return;
    m_closedByUs = false;
    m_retryTimer->stop();
    m_retryDelay = m_client.options().firstRetryDelay;
    setStatus({ConnectionStatus::State::Connecting, ConnectionStatus::Reason::None});
    open();
}

void RealtimeSocket::retry()
{
    // A lost connection comes back by itself, whether or not a request waits for it.
    if (m_socket || m_connecting || m_refreshingToken || !m_everSubmitted || m_closedByUs)
        return;
    open();
}

void RealtimeSocket::open()
{
    if (m_socket || m_connecting || m_refreshingToken)
        return;
    m_retryTimer->stop();
    m_connecting = true;
    // While failing, attempts keep the Offline status: one change per outcome, not per try.
    if (!m_failing)
        setStatus({ConnectionStatus::State::Connecting, ConnectionStatus::Reason::None});
    if (!m_token) {
        m_refreshingToken = true;
        publishState();
        const TokenRequest request{m_client.endpoints().restBase, m_client.credentials(),
                                   m_applicationId, m_client.options().tokenTimeout};
        requestToken(network(), request, this, [this](Outcome<QString> outcome) {
            m_refreshingToken = false;
            m_connecting = false;
            if (auto *token = std::get_if<QString>(&outcome)) {
                tokenArrived(std::move(*token));
                return;
            }
            publishState();
            if (m_closedByUs)
                return;
            const RealtimeError &error = std::get<RealtimeError>(outcome);
            switch (error.kind) {
            case RealtimeError::Kind::TokenRequestFailed:
                failed(error,
                       isKeyRefusal(error.status) ? ConnectionStatus::Reason::KeyRefused
                                                  : ConnectionStatus::Reason::ServiceError,
                       true);
                break;
            case RealtimeError::Kind::Network:
                failed(error, ConnectionStatus::Reason::Unreachable, true);
                break;
            case RealtimeError::Kind::Configuration:
                failed(error, ConnectionStatus::Reason::ServiceError, false);
                break;
            default:
                failed(error, ConnectionStatus::Reason::ServiceError, true);
                break;
            }
        });
        return;
    }

    const ServiceEndpoints &endpoints = m_client.endpoints();
    QUrl url;
    if (!endpoints.realtimeBase.isEmpty()) {
        url = endpoints.realtimeBase;
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        url.setPath(path + QStringLiteral("/ws"));
    } else {
        url.setScheme(QStringLiteral("wss"));
        url.setHost(m_applicationId + QLatin1Char('.') + endpoints.gatewayDomain);
        url.setPath(QStringLiteral("/ws"));
    }
    url.setQuery(QStringLiteral("fal_jwt_token=") +
                     QString::fromLatin1(QUrl::toPercentEncoding(*m_token)),
                 QUrl::StrictMode);
    if (const auto problem = transportProblem(url)) {
        m_connecting = false;
        failed(RealtimeError::other(RealtimeError::Kind::Configuration,
                                    QStringLiteral("cannot open the realtime socket: ") + *problem),
               ConnectionStatus::Reason::ServiceError, false);
        return;
    }

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingFrameSize(quint64(m_client.options().maxIncomingMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(m_client.options().maxIncomingMessageBytes));
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { onConnected(socket); });
    // A close frame from the peer shows here first; a peer that just vanished never shows.
    QObject::connect(socket, &QWebSocket::aboutToClose, this,
                     [socket] { socket->setProperty(kCloseFrameProperty, true); });
    // Qt 6.4 can emit disconnected() before error() for a refused connection: look at the
    // outcome on the next turn, when both have arrived.
    QObject::connect(
        socket, &QWebSocket::disconnected, this,
        [this, socket = QPointer<QWebSocket>(socket)] {
            QMetaObject::invokeMethod(
                this, [this, socket] { finishSocket(socket); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) { onSocketError(socket); });
    // Messages are read on the next turn, when Qt has dropped its own copies (the frame's
    // bytes and the whole text): ours is then the only one, and a 50 MB result costs its
    // UTF-16 text and the decoded picture as JSON, its own bytes as MessagePack. (A plain
    // [text] capture would be a const copy, which std::move only copies again.)
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        QMetaObject::invokeMethod(
            this,
            [this, message = text]() mutable {
                deliver(classifyTextFrame(std::move(message), m_client.options().maxDepth));
            },
            Qt::QueuedConnection);
    });
    QObject::connect(
        socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &bytes) {
            QMetaObject::invokeMethod(
                this,
                [this, message = bytes]() mutable {
                    // Ours is the only copy now: the picture reuses its buffer.
                    deliver(classifyBinaryFrame(std::move(message), m_client.options().maxDepth));
                },
                Qt::QueuedConnection);
        });
    m_socket = socket;
    socket->open(url);
    m_connecting = false;
    publishState();
}

QNetworkAccessManager *RealtimeSocket::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setAutoDeleteReplies(true);
    }
    return m_network;
}

void RealtimeSocket::tokenArrived(QString token)
{
    m_token = std::move(token);
    m_tokenOpenedSocket = false;
    const quint64 generation = ++m_tokenGeneration;
    m_holdsToken = true;
    QTimer::singleShot(m_client.options().tokenLifetime, this, [this, generation] {
        if (generation == m_tokenGeneration)
            dropToken();
    });
    // The token was asked for by an opening, which goes on unless close() came meanwhile.
    if (!m_closedByUs)
        open();
    else
        publishState();
}

void RealtimeSocket::dropToken()
{
    m_token.reset();
    m_tokenOpenedSocket = false;
    ++m_tokenGeneration;
    m_holdsToken = false;
}

void RealtimeSocket::handOver(QWebSocket *socket)
{
    const Waiting waiting = std::move(*m_waiting);
    m_waiting.reset();
    // The UTF-8 that goes out is never shorter than the UTF-16 text. Flushed now, not on the
    // thread's next turn, so that the frame is in the kernel's hands when the clock is read:
    // the interval between requests is kept on the wire, not where they were decided, even
    // when this thread is held up between the two.
    const bool sent = socket->sendTextMessage(waiting.frame.text) >= waiting.frame.text.size();
    socket->flush();
    if (!sent) {
        report(RealtimeError::other(RealtimeError::Kind::Network,
                                    QStringLiteral("sending a frame failed: ") +
                                        scrubbed(socket->errorString())));
        if (m_handOverCallback)
            m_handOverCallback(waiting.requestId, std::nullopt);
        return;
    }
    const auto at = m_client.options().clock();
    if (m_client.options().frameSent)
        m_client.options().frameSent();
    if (m_handOverCallback)
        m_handOverCallback(waiting.requestId, at);
}

void RealtimeSocket::onConnected(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    socket->setProperty(kOpenedProperty, true);
    m_tokenOpenedSocket = true;
    m_failing = false;
    m_retryDelay = m_client.options().firstRetryDelay;
    setStatus({ConnectionStatus::State::Open, ConnectionStatus::Reason::None});
    publishState();
    if (m_waiting)
        handOver(socket);
}

void RealtimeSocket::onSocketError(QWebSocket *socket)
{
    if (socket->property(kErrorProperty).isNull())
        socket->setProperty(kErrorProperty, scrubbed(socket->errorString()));
    // A refused upgrade leaves Qt's socket in ConnectingState for good.
    if (socket->state() == QAbstractSocket::ConnectingState)
        socket->abort();
    QMetaObject::invokeMethod(
        this, [this, socket = QPointer<QWebSocket>(socket)] { finishSocket(socket); },
        Qt::QueuedConnection);
}

void RealtimeSocket::finishSocket(QWebSocket *socket)
{
    if (!socket)
        return; // already finished and deleted
    if (socket->property(kFinishedProperty).toBool())
        return;
    if (socket->state() != QAbstractSocket::UnconnectedState &&
        socket->property(kErrorProperty).isNull())
        return; // a disconnected() for a socket that is still alive: nothing to do
    socket->setProperty(kFinishedProperty, true);
    socket->deleteLater();
    if (socket != m_socket)
        return; // closed by us
    m_socket = nullptr;

    using Reason = ConnectionStatus::Reason;
    const QVariant error = socket->property(kErrorProperty);
    const int code = socket->closeCode();
    if (!socket->property(kOpenedProperty).toBool()) {
        // Never opened: whatever refused us may have refused the token (a restarted service
        // knows none of the old ones).
        const QString text = error.toString();
        const int status = refusedUpgradeStatus(text);
        const bool tokenWorkedBefore = m_tokenOpenedSocket;
        dropToken();
        if (tokenWorkedBefore) {
            open();
            return;
        }
        failed(error.isNull() ? RealtimeError::closedAbnormally(code)
                              : RealtimeError::other(RealtimeError::Kind::Network, text),
               status == 0 ? Reason::Unreachable
                           : (isKeyRefusal(status) ? Reason::KeyRefused : Reason::ServiceError),
               true);
        return;
    }

    const bool closeFrame = socket->property(kCloseFrameProperty).toBool();
    if (code == QWebSocketProtocol::CloseCodeNormal && (closeFrame || error.isNull())) {
        setStatus(offline(Reason::None)); // the next request reconnects
        publishState();
        return;
    }
    // Lost: the peer vanished, closed with another code, or we closed on a bad message.
    RealtimeError lost;
    if (closeFrame || error.isNull() ||
        (code != QWebSocketProtocol::CloseCodeNormal &&
         code != QWebSocketProtocol::CloseCodeAbnormalDisconnection))
        lost = RealtimeError::closedAbnormally(code);
    else
        lost = RealtimeError::other(RealtimeError::Kind::Network, error.toString());
    const bool unreachable = lost.kind == RealtimeError::Kind::Network ||
                             code == QWebSocketProtocol::CloseCodeGoingAway ||
                             code == QWebSocketProtocol::CloseCodeAbnormalDisconnection;
    failed(lost, unreachable ? Reason::Unreachable : Reason::ServiceError, true);
}

void RealtimeSocket::deliver(ClassifiedFrame classified)
{
    if (auto *response = std::get_if<LcmResponse>(&classified))
        m_resultHandler(std::move(*response));
    else if (auto *error = std::get_if<RealtimeError>(&classified))
        report(std::move(*error));
}

void RealtimeSocket::failed(RealtimeError error, ConnectionStatus::Reason reason, bool retry)
{
    if (!m_failing) {
        m_failing = true;
        report(std::move(error));
    }
    setStatus(offline(reason));
    if (retry) {
        m_retryTimer->start(m_retryDelay);
        m_retryDelay = std::min(m_retryDelay * 2, m_client.options().maxRetryDelay);
    }
    publishState();
}

void RealtimeSocket::setStatus(ConnectionStatus status)
{
    if (m_status == status)
        return;
    m_status = status;
    if (m_statusCallback)
        m_statusCallback(status);
}

void RealtimeSocket::report(RealtimeError error)
{
    m_errorHandler(error);
}

QString RealtimeSocket::scrubbed(QString text) const
{
    if (m_token && !m_token->isEmpty()) {
        text.replace(*m_token, QStringLiteral("<token>"));
        text.replace(QString::fromLatin1(QUrl::toPercentEncoding(*m_token)),
                     QStringLiteral("<token>"));
    }
    if (!m_client.credentials().isEmpty())
        text.replace(m_client.credentials(), QStringLiteral("<key>"));
    return text;
}

void RealtimeSocket::publishState()
{
    State state = State::Idle;
    if (m_refreshingToken)
        state = State::FetchingToken;
    else if (m_socket)
        state = m_socket->state() == QAbstractSocket::ConnectedState ? State::Open : State::Opening;
    else if (m_retryTimer->isActive())
        state = State::WaitingToRetry;
    m_state = state;
}

#include "realtime.h"

#include "genericvalue.h"

#include <QCoreApplication>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <mutex>

using nlohmann::json;

namespace {

constexpr qint64 kMaxTokenResponseBytes = 1024 * 1024;
constexpr int kTokenExpirationSeconds = 300;
const char *const kErrorProperty = "sketchmindError";
const char *const kFinishedProperty = "sketchmindFinished";

struct NetworkThread
{
    std::mutex mutex;
    QThread *thread = nullptr;
    QList<QPointer<RealtimeSocket>> sockets;
    QHash<QString, RealtimeSocket *> pool;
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
    QList<QPointer<RealtimeSocket>> sockets;
    {
        std::lock_guard lock(state.mutex);
        thread = std::exchange(state.thread, nullptr);
        sockets = std::exchange(state.sockets, {});
        state.pool.clear();
    }
    if (!thread)
        return;
    for (const auto &socket : sockets) {
        if (socket)
            socket->deleteLater();
    }
    thread->quit();
    thread->wait();
    delete thread;
}

QString standardPhrase(int status)
{
    switch (status) {
    case 400:
        return QStringLiteral("bad request");
    case 401:
        return QStringLiteral("unauthorized");
    case 402:
        return QStringLiteral("payment required");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 408:
        return QStringLiteral("request timed out");
    case 409:
        return QStringLiteral("conflict");
    case 410:
        return QStringLiteral("no longer exists");
    case 413:
        return QStringLiteral("request too large");
    case 422:
        return QStringLiteral("unprocessable entity");
    case 429:
        return QStringLiteral("too many requests");
    case 500:
        return QStringLiteral("internal server error");
    case 501:
        return QStringLiteral("unimplemented");
    case 502:
        return QStringLiteral("bad gateway");
    case 503:
        return QStringLiteral("service unavailable");
    case 504:
        return QStringLiteral("gateway timed out");
    default:
        break;
    }
    if (status >= 100 && status < 200)
        return QStringLiteral("informational");
    if (status >= 300 && status < 400)
        return QStringLiteral("redirected");
    if (status >= 400 && status < 500)
        return QStringLiteral("client error");
    return QStringLiteral("server error");
}

QString userAgent()
{
    return QStringLiteral("sketchmind/%1 - %2 %3")
        .arg(QCoreApplication::applicationVersion().isEmpty()
                 ? QStringLiteral("0.1.0")
                 : QCoreApplication::applicationVersion(),
             QSysInfo::prettyProductName(), QSysInfo::kernelVersion());
}

bool isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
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

std::shared_ptr<TypedConnection> ServiceClient::connect(const QString &applicationId,
                                                        const QString &connectionKey,
                                                        std::chrono::milliseconds throttleInterval,
                                                        ResultCallback resultCallback) const
{
    const QString poolKey = applicationId + QLatin1Char(':') + connectionKey;
    QThread *thread = realtimeNetworkThread();
    NetworkThread &state = networkState();
    RealtimeSocket *socket = nullptr;
    {
        std::lock_guard lock(state.mutex);
        socket = state.pool.value(poolKey);
        if (!socket) {
            auto frameHandler = [resultCallback](const json &value) {
                resultCallback(decodeLcmResponse(value));
            };
            auto errorHandler = [resultCallback](const RealtimeError &error) {
                resultCallback(error);
            };
            socket = new RealtimeSocket(applicationId, *this, std::move(frameHandler),
                                        std::move(errorHandler));
            socket->moveToThread(thread);
            state.pool.insert(poolKey, socket);
            state.sockets.append(socket);
        }
    }
    return std::make_shared<TypedConnection>(socket, throttleInterval, m_options.clock);
}

// ---------------------------------------------------------------------------------------
// TypedConnection

TypedConnection::TypedConnection(RealtimeSocket *socket, std::chrono::milliseconds throttleInterval,
                                 MonotonicClock clock)
    : m_socket(socket), m_throttleInterval(throttleInterval), m_clock(std::move(clock)),
      m_lastPassed(m_clock())
{}

std::optional<RealtimeError> TypedConnection::send(const LcmInput &input)
{
    Frame frame;
    try {
        frame.data = encodeJson(input);
    } catch (const std::exception &ex) {
        return RealtimeError::other(RealtimeError::Kind::Encode, QString::fromUtf8(ex.what()));
    }

    if (m_throttleInterval >= std::chrono::milliseconds(1)) {
        if (!(m_lastPassed + m_throttleInterval < m_clock()))
            return std::nullopt; // dropped: nothing is sent later on its behalf
        m_lastPassed = m_clock();
    }
    m_socket->handOff(std::move(frame));
    return std::nullopt;
}

void TypedConnection::close()
{
    m_socket->close();
}

// ---------------------------------------------------------------------------------------
// RealtimeSocket

RealtimeSocket::RealtimeSocket(QString applicationId, ServiceClient client,
                               FrameHandler frameHandler, ErrorHandler errorHandler)
    : m_applicationId(std::move(applicationId)), m_client(std::move(client)),
      m_frameHandler(std::move(frameHandler)), m_errorHandler(std::move(errorHandler))
{}

RealtimeSocket::~RealtimeSocket() = default;

QString RealtimeSocket::allowedApplication(const QString &applicationId)
{
    QStringList pieces = applicationId.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeFirst();
    return pieces.join(QLatin1Char('-'));
}

void RealtimeSocket::handOff(Frame frame)
{
    QMetaObject::invokeMethod(
        this, [this, frame = std::move(frame)]() mutable { onHandOff(std::move(frame)); },
        Qt::QueuedConnection);
}

void RealtimeSocket::close()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_socket) {
                QWebSocket *socket = m_socket;
                m_socket = nullptr;
                socket->close(QWebSocketProtocol::CloseCodeNormal,
                              QStringLiteral("Programmatically closed"));
                publishState();
            }
        },
        Qt::QueuedConnection);
}

void RealtimeSocket::onHandOff(Frame frame)
{
    if (m_socket && m_socket->state() == QAbstractSocket::ConnectedState) {
        sendOn(m_socket, frame);
        return;
    }
    // Opening, or no socket: only the latest frame waits for the open event.
    m_pendingMessage = std::move(frame);
    if (!m_connecting)
        open();
}

void RealtimeSocket::open()
{
    if (m_socket || m_connecting || m_refreshingToken)
        return;
    m_connecting = true;
    if (!m_token) {
        m_refreshingToken = true;
        publishState();
        requestToken();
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
        publishState();
        report(
            RealtimeError::other(RealtimeError::Kind::Configuration,
                                 QStringLiteral("cannot open the realtime socket: ") + *problem));
        return;
    }

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingFrameSize(quint64(m_client.options().maxIncomingMessageBytes));
    socket->setMaxAllowedIncomingMessageSize(quint64(m_client.options().maxIncomingMessageBytes));
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { onConnected(socket); });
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
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString &text) {
                         onMessage(socket, Frame{false, text.toUtf8()});
                     });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray &bytes) {
                         onMessage(socket, Frame{true, bytes});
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

void RealtimeSocket::requestToken()
{
    QUrl url = m_client.endpoints().restBase;
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/tokens/"));
    if (const auto problem = transportProblem(url)) {
        tokenFailed(RealtimeError::other(RealtimeError::Kind::Configuration,
                                         QStringLiteral("cannot request a token: ") + *problem));
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(int(m_client.options().tokenTimeout.count()));
    request.setRawHeader("accept", "application/json");
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("user-agent", userAgent().toUtf8());
    if (!m_client.credentials().isEmpty())
        request.setRawHeader("authorization", "Key " + m_client.credentials().toUtf8());

    const json body = {
        {"allowed_apps", json::array({allowedApplication(m_applicationId).toStdString()})},
        {"token_expiration", kTokenExpirationSeconds}};
    QNetworkReply *reply = network()->post(request, QByteArray::fromStdString(body.dump()));
    QObject::connect(reply, &QNetworkReply::downloadProgress, this,
                     [reply](qint64 received, qint64) {
                         if (received > kMaxTokenResponseBytes) {
                             reply->setProperty(kErrorProperty, true);
                             reply->abort();
                         }
                     });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply->property(kErrorProperty).toBool()) {
            tokenFailed(
                RealtimeError::other(RealtimeError::Kind::Network,
                                     QStringLiteral("the token response is larger than %1 bytes")
                                         .arg(kMaxTokenResponseBytes)));
            return;
        }
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid()) {
            tokenFailed(
                RealtimeError::other(RealtimeError::Kind::Network, scrubbed(reply->errorString())));
            return;
        }
        const int status = statusAttribute.toInt();
        const QByteArray bytes = reply->readAll();
        if (status < 200 || status > 299) {
            std::optional<json> parsed;
            if (auto value = genericvalue::parseJson(bytes); std::holds_alternative<json>(value))
                parsed = std::move(std::get<json>(value));
            QString message = standardPhrase(status);
            if (parsed && parsed->is_object()) {
                const auto detail = parsed->find("detail");
                if (detail != parsed->end() && detail->is_string())
                    message = QString::fromStdString(detail->get<std::string>());
            } else if (parsed && parsed->is_string()) {
                message = QString::fromStdString(parsed->get<std::string>());
            }
            tokenFailed(
                RealtimeError::tokenRequestFailed(status, scrubbed(message), std::move(parsed)));
            return;
        }
        if (!isValidUtf8(bytes)) {
            tokenFailed(RealtimeError::unauthorized());
            return;
        }
        QString token = QString::fromUtf8(bytes);
        token.remove(QLatin1Char('"'));
        tokenArrived(std::move(token));
    });
}

void RealtimeSocket::tokenFailed(const RealtimeError &error)
{
    m_connecting = false;
    m_refreshingToken = false;
    publishState();
    report(error); // the pending frame stays for the next send
}

void RealtimeSocket::tokenArrived(QString token)
{
    m_token = std::move(token);
    m_refreshingToken = false;
    m_connecting = false;
    const quint64 generation = ++m_tokenGeneration;
    m_holdsToken = true;
    QTimer::singleShot(m_client.options().tokenLifetime, this, [this, generation] {
        if (generation == m_tokenGeneration) {
            m_token.reset();
            m_holdsToken = false;
        }
    });
    open();
}

void RealtimeSocket::sendOn(QWebSocket *socket, const Frame &frame)
{
    const qint64 sent = frame.binary ? socket->sendBinaryMessage(frame.data)
                                     : socket->sendTextMessage(QString::fromUtf8(frame.data));
    if (sent < frame.data.size()) {
        report(RealtimeError::other(RealtimeError::Kind::Network,
                                    QStringLiteral("sending a frame failed: ") +
                                        scrubbed(socket->errorString())));
    }
}

void RealtimeSocket::onConnected(QWebSocket *socket)
{
    if (socket != m_socket)
        return;
    publishState();
    if (m_pendingMessage) {
        const Frame frame = std::move(*m_pendingMessage);
        m_pendingMessage.reset();
        sendOn(socket, frame);
    }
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
    const bool current = (socket == m_socket);
    if (current)
        m_socket = nullptr;
    publishState();

    const QVariant error = socket->property(kErrorProperty);
    const int code = socket->closeCode();
    if (current) {
        if (!error.isNull() && code != QWebSocketProtocol::CloseCodeNormal &&
            code != QWebSocketProtocol::CloseCodeAbnormalDisconnection) {
            // The peer sent a close frame with a code: that code is the story.
            report(RealtimeError::closedAbnormally(code));
        } else if (!error.isNull()) {
            if (socket->error() != QAbstractSocket::RemoteHostClosedError ||
                code != QWebSocketProtocol::CloseCodeNormal)
                report(RealtimeError::other(RealtimeError::Kind::Network, error.toString()));
        } else if (code != QWebSocketProtocol::CloseCodeNormal) {
            report(RealtimeError::closedAbnormally(code));
        }
    }
    socket->deleteLater();
}

void RealtimeSocket::onMessage(QWebSocket *socket, Frame frame)
{
    Q_UNUSED(socket);
    const int maxDepth = m_client.options().maxDepth;
    Outcome<json> parsed = frame.binary ? genericvalue::parseMessagePack(frame.data, maxDepth)
                                        : genericvalue::parseJson(frame.data, maxDepth);
    if (auto *error = std::get_if<RealtimeError>(&parsed)) {
        report(*error);
        return;
    }
    const json &value = std::get<json>(parsed);
    const auto text = [&value](const char *name) -> std::optional<std::string> {
        if (!value.is_object())
            return std::nullopt;
        const auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const auto status = text("status");
    const auto type = text("type");
    const bool isResult =
        !(status == "error") && !(type == "x-fal-message") && !(type == "x-fal-error");
    if (isResult) {
        m_frameHandler(value);
        return;
    }
    if (type == "x-fal-error") {
        const auto errorText = text("error");
        const auto reason = text("reason");
        if (errorText && reason) {
            report(RealtimeError::serviceFailure(QString::fromStdString(*errorText),
                                                 QString::fromStdString(*reason)));
        }
    }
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
    m_state = state;
}

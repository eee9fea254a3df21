#include "localservice.h"

#include "httprequest.h"
#include "serviceengine.h"
#include "servicerequest.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

constexpr qsizetype kMaxHeadBytes = 16 * 1024;
constexpr qsizetype kMaxHttpBodyBytes = 1024 * 1024;
constexpr int kServedImages = 32;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

QByteArray detailBody(const QString &detail)
{
    return QByteArray::fromStdString(json{{"detail", detail.toStdString()}}.dump());
}

QString allowedApplication(const QString &applicationId)
{
    QStringList pieces = applicationId.split(QLatin1Char('-'), Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeFirst();
    return pieces.join(QLatin1Char('-'));
}

} // namespace

LocalService::LocalService(ServiceOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_server(new QTcpServer(this)),
      m_webSockets(new QWebSocketServer(QStringLiteral("sketchmind-service"),
                                        QWebSocketServer::NonSecureMode, this)),
      m_tokenExpiry(new QTimer(this))
{
    // Reading a frame and decoding its sketch take one thread per connection at a time, the
    // preview renderer another: a few threads keep one slow client from holding them all.
    m_pool.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    m_engine = makeServiceEngine(m_options.engine, m_pool);
    m_tokenExpiry->setSingleShot(true);
    connect(m_tokenExpiry, &QTimer::timeout, this, &LocalService::forgetExpiredTokens);
    connect(m_server, &QTcpServer::newConnection, this, &LocalService::onNewConnection);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &LocalService::onWebSocket);
}

LocalService::~LocalService()
{
    // Work still running reports back to this object: stop the engine's thread, then wait
    // for the pool (a sketch being decoded, a picture being rendered) before anything goes.
    m_engine.reset();
    m_pool.waitForDone();
    m_connections.clear();
}

bool LocalService::listen()
{
    if (!m_server->listen(m_options.address, m_options.port)) {
        m_errorString = QStringLiteral("cannot listen on %1:%2: %3")
                            .arg(m_options.address.toString())
                            .arg(m_options.port)
                            .arg(m_server->errorString());
        return false;
    }
    return true;
}

quint16 LocalService::port() const
{
    return m_server->serverPort();
}

QString LocalService::baseUrl() const
{
    QString host = m_server->serverAddress().toString();
    if (m_server->serverAddress().protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return QStringLiteral("http://%1:%2").arg(host).arg(port());
}

QString LocalService::issueToken(const QString &allowedApp, std::chrono::seconds lifetime)
{
    QByteArray random(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(random.data()),
                                          random.size() / 4);
    const QString token = QString::fromLatin1(
        random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    while (m_tokens.size() >= kMaxLiveTokens) {
        const auto oldest = m_tokensByAge.begin();
        m_tokens.remove(oldest->second);
        m_tokensByAge.erase(oldest);
    }
    const quint64 serial = m_nextToken++;
    m_tokens.insert(
        token, Token{QStringList{allowedApp}, std::chrono::steady_clock::now() + lifetime, serial});
    m_tokensByAge.emplace(serial, token);
    forgetExpiredTokens();
    return token;
}

void LocalService::forgetExpiredTokens()
{
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (auto it = m_tokens.begin(); it != m_tokens.end();) {
        if (it->expiry <= now) {
            m_tokensByAge.erase(it->serial);
            it = m_tokens.erase(it);
        } else {
            next = std::min(next, it->expiry);
            ++it;
        }
    }
    // One timer for the earliest expiry; a scan of at most kMaxLiveTokens when it fires or a
    // token is issued.
    if (m_tokens.isEmpty()) {
        m_tokenExpiry->stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now);
    m_tokenExpiry->start(std::max(wait, std::chrono::milliseconds(1)));
}

void LocalService::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_pendingHttp.insert(socket, PendingHttp{});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this,
                [this, socket] { m_pendingHttp.remove(socket); });
        // A client that never finishes its request is dropped.
        QTimer::singleShot(30000, socket, [this, socket] {
            if (m_pendingHttp.contains(socket))
                socket->abort();
        });
    }
}

void LocalService::onReadable(QTcpSocket *socket)
{
    const auto pending = m_pendingHttp.find(socket);
    if (pending == m_pendingHttp.end())
        return;
    const auto refuse = [this, socket](const HttpRefusal &refusal) {
        m_pendingHttp.remove(socket);
        respond(socket, refusal.status, detailBody(refusal.detail));
    };

    if (!pending->body) {
        // Peek, not read: a WebSocket upgrade is handed on with its handshake still unread.
        auto parsed = parseHttpHead(socket->peek(kMaxHeadBytes + 4), kMaxHeadBytes);
        if (std::holds_alternative<std::monostate>(parsed))
            return;
        if (const auto *refusal = std::get_if<HttpRefusal>(&parsed)) {
            refuse(*refusal);
            return;
        }
        HttpHead &head = std::get<HttpHead>(parsed);
        if (head.headers.value("upgrade").toLower() == "websocket") {
            m_pendingHttp.remove(socket);
            if (const auto refusal = socketRefusal(head)) {
                respond(socket, 401, detailBody(*refusal));
                return;
            }
            disconnect(socket, nullptr, this, nullptr);
            disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            m_webSockets->handleConnection(socket);
            return;
        }
        auto reader = HttpBodyReader::forHead(head, kMaxHttpBodyBytes);
        if (const auto *refusal = std::get_if<HttpRefusal>(&reader)) {
            refuse(*refusal);
            return;
        }
        socket->skip(head.size);
        if (head.headers.value("expect").toLower() == "100-continue")
            socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        pending->head = std::move(head);
        pending->body = std::get<HttpBodyReader>(std::move(reader));
    }

    // Bytes after the body are never read: every answer closes the connection.
    while (pending->body->state() == HttpBodyReader::State::NeedMore && socket->bytesAvailable())
        pending->body->feed(socket->read(64 * 1024));
    switch (pending->body->state()) {
    case HttpBodyReader::State::NeedMore:
        return;
    case HttpBodyReader::State::Refused:
        refuse(pending->body->refusal());
        return;
    case HttpBodyReader::State::Done:
        break;
    }
    const HttpRequest request{std::move(pending->head), pending->body->body()};
    m_pendingHttp.remove(socket);
    handleHttp(socket, request);
}

void LocalService::handleHttp(QTcpSocket *socket, const HttpRequest &request)
{
    const QUrl url(QString::fromLatin1(request.head.target));
    if (url.path().startsWith(QLatin1String("/images/"))) {
        handleImage(socket, url.path());
        return;
    }
    if (url.path().startsWith(QLatin1String("/database/1/"))) {
        handleRecordLookup(socket, request, url);
        return;
    }
    if (url.path() == QLatin1String("/tokens/")) {
        if (request.head.method != "POST") {
            respond(socket, 405, detailBody(QStringLiteral("use POST")));
            return;
        }
        handleTokenRequest(socket, request);
        return;
    }
    respond(socket, 404, detailBody(QStringLiteral("no such path")));
}

void LocalService::handleTokenRequest(QTcpSocket *socket, const HttpRequest &request)
{
    ++m_tokenRequests;
    if (m_options.tokenFailureStatus) {
        respond(socket, *m_options.tokenFailureStatus, m_options.tokenFailureBody, "text/plain");
        return;
    }
    const QByteArray authorization = request.head.headers.value("authorization");
    if (authorization != "Key " + m_options.key.toUtf8()) {
        respond(socket, 401,
                detailBody(authorization.isEmpty()
                               ? QStringLiteral("Missing authorization header")
                               : QStringLiteral("No user found for Key ID and Secret")));
        return;
    }
    json body;
    try {
        body =
            json::parse(request.body.constData(), request.body.constData() + request.body.size());
    } catch (const std::exception &) {
        respond(socket, 422, detailBody(QStringLiteral("the body is not JSON")));
        return;
    }
    const auto apps = body.is_object() ? body.find("allowed_apps") : body.end();
    const auto expiration = body.is_object() ? body.find("token_expiration") : body.end();
    if (apps == body.end() || !apps->is_array() || apps->empty() ||
        !std::all_of(apps->begin(), apps->end(), [](const json &a) { return a.is_string(); })) {
        respond(socket, 422,
                detailBody(QStringLiteral("\"allowed_apps\" must be a list of texts")));
        return;
    }
    if (expiration == body.end() || !expiration->is_number_integer() ||
        expiration->get<qint64>() < 1 || expiration->get<qint64>() > 86400) {
        respond(socket, 422,
                detailBody(QStringLiteral("\"token_expiration\" must be 1 to 86400 seconds")));
        return;
    }
    std::chrono::seconds lifetime(expiration->get<qint64>());
    if (m_options.tokenLifetimeCap)
        lifetime = std::min(lifetime, *m_options.tokenLifetimeCap);
    const QString token = issueToken(QString(), lifetime);
    QStringList allowed;
    for (const json &app : *apps)
        allowed.append(QString::fromStdString(app.get<std::string>()));
    if (const auto it = m_tokens.find(token); it != m_tokens.end())
        it->allowedApps = allowed;
    respond(socket, 201, QByteArray::fromStdString(json(token.toStdString()).dump()));
}

std::optional<QString> LocalService::socketRefusal(const HttpHead &head)
{
    const QUrl url(QString::fromLatin1(head.target));
    if (url.path() != QLatin1String("/ws"))
        return QStringLiteral("no socket at this path");
    const QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("fal_jwt_token")))
        return QStringLiteral("missing fal_jwt_token");
    const QString token = query.queryItemValue(QStringLiteral("fal_jwt_token"), QUrl::FullyDecoded);
    const auto it = m_tokens.constFind(token);
    if (it == m_tokens.constEnd())
        return QStringLiteral("unknown token");
    if (it->expiry < std::chrono::steady_clock::now())
        return QStringLiteral("expired token");
    if (!it->allowedApps.contains(allowedApplication(m_options.applicationId)))
        return QStringLiteral("the token does not allow this application");
    return std::nullopt;
}

void LocalService::onWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        ++m_socketsOpened;
        const quint64 id = m_nextConnection++;
        socket->setParent(this);
        socket->setMaxAllowedIncomingFrameSize(quint64(m_options.maxMessageBytes));
        socket->setMaxAllowedIncomingMessageSize(quint64(m_options.maxMessageBytes));
        auto channel = std::make_unique<RequestChannel>(RequestChannel::Hooks{
            [this, id](quint64 seq, QString frame) { readFrame(id, seq, std::move(frame)); },
            [this, id](quint64 seq, const EngineRequest &request) { runJob(id, seq, request); },
            [this, id](Answer answer) { send(id, std::move(answer)); },
            [this, id](quint64) {
                if (const auto &job = m_connections.at(id).job)
                    m_engine->cancel(job);
            },
            [] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            }});
        m_connections.emplace(id, Connection{socket, std::move(channel), nullptr});
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, id](const QString &text) { onTextFrame(id, text); });
        connect(socket, &QWebSocket::binaryMessageReceived, this, [this, id](const QByteArray &) {
            const auto it = m_connections.find(id);
            if (it != m_connections.end())
                it->second.channel->refused(
                    errorAnswer(QStringLiteral("invalid_request"),
                                QStringLiteral("requests must be JSON text frames")));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            // Nobody waits for its picture any more: the engine is free for other clients.
            const auto it = m_connections.find(id);
            if (m_engine && it != m_connections.end() && it->second.job)
                m_engine->cancel(it->second.job);
            // Not at once: the channel may be the caller (a send that closed the socket).
            QMetaObject::invokeMethod(
                this, [this, id] { m_connections.erase(id); }, Qt::QueuedConnection);
            socket->deleteLater();
        });
    }
}

void LocalService::onTextFrame(quint64 connection, const QString &text)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    ++m_framesReceived;
    if (m_options.framesKept > 0) {
        m_receivedFrames.append(text.toUtf8());
        while (m_receivedFrames.size() > m_options.framesKept)
            m_receivedFrames.removeFirst();
    }
    if (m_options.closeCode) {
        it->second.socket->close(QWebSocketProtocol::CloseCode(*m_options.closeCode),
                                 QStringLiteral("closing as configured"));
        return;
    }
    it->second.channel->received(text);
}

template <typename Work, typename Then>
void LocalService::offThread(quint64 connection, Work work, Then then)
{
    m_pool.start([this, connection, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        QMetaObject::invokeMethod(
            this,
            [this, connection, then, result = std::move(result)]() mutable {
                if (m_connections.count(connection))
                    then(std::move(result));
            },
            Qt::QueuedConnection);
    });
}

void LocalService::readFrame(quint64 connection, quint64 seq, QString frame)
{
    offThread(
        connection,
        [frame = std::move(frame)]() mutable -> std::variant<EngineRequest, Answer> {
            auto request = readRequest(std::exchange(frame, QString()));
            if (auto *refusal = std::get_if<RequestRefusal>(&request))
                return errorAnswer(refusal->code, refusal->reason);
            return std::get<EngineRequest>(std::move(request));
        },
        [this, connection, seq](std::variant<EngineRequest, Answer> request) {
            m_connections.at(connection).channel->readDone(seq, std::move(request));
        });
}

void LocalService::runJob(quint64 connection, quint64 seq, const EngineRequest &request)
{
    m_connections.at(connection).job.reset();
    if (m_options.answerDelay.count() > 0) {
        QTimer::singleShot(m_options.answerDelay, this, [this, connection, seq, request] {
            if (m_connections.count(connection))
                startEngine(connection, seq, request);
        });
        return;
    }
    startEngine(connection, seq, request);
}

void LocalService::startEngine(quint64 connection, quint64 seq, const EngineRequest &request)
{
    AnswerStyle style;
    style.messagePack = m_options.answerFormat == ServiceOptions::Format::MessagePack;
    style.messageFrame = m_options.sendMessageFrames;
    style.servedOverHttp = m_options.imageMode == ServiceOptions::ImageMode::Http;
    style.baseUrl = baseUrl();
    style.pictureOverride = m_options.answerPicture;
    style.renderer = m_options.engine.kind == EngineKind::Preview
                         ? QStringLiteral("sketchmind local preview renderer (not an AI model)")
                         : engineDescription(m_options.engine);
    const qint64 seed = request.seed;
    if (m_options.errorFrame) {
        const EngineOutcome failure =
            EngineFailure{m_options.errorFrame->first, m_options.errorFrame->second};
        m_connections.at(connection).channel->jobDone(seq, outcomeAnswer(failure, seed, 0, style));
        return;
    }
    EngineRequest job = request;
    job.channel = QString::number(connection);
    m_connections.at(connection).job = m_engine->start(
        std::move(job), [this, connection, seq, seed, style](EngineOutcome outcome,
                                                             double renderMs) {
        // On the pool or the engine's thread: the answer's base64 and JSON are built there too.
        offThread(
            connection,
            [outcome = std::move(outcome), renderMs, seed, style] {
                return outcomeAnswer(outcome, seed, renderMs, style);
            },
            [this, connection, seq](Answer answer) {
                m_connections.at(connection).channel->jobDone(seq, std::move(answer));
            });
    });
}

void LocalService::send(quint64 connection, Answer answer)
{
    QWebSocket *socket = m_connections.at(connection).socket;
    if (!answer.servedPath.isEmpty()) {
        m_images.insert(answer.servedPath, std::move(answer.servedBytes));
        m_imageOrder.append(answer.servedPath);
        while (m_imageOrder.size() > kServedImages)
            m_images.remove(m_imageOrder.takeFirst());
    }
    if (answer.picture) {
        ++m_requestsAnswered;
        m_lastRenderMs = answer.renderMs;
    }
    for (const OutgoingFrame &frame : answer.frames) {
        if (frame.binary.isEmpty())
            socket->sendTextMessage(frame.text);
        else
            socket->sendBinaryMessage(frame.binary);
    }
    // A close frame would queue behind what the client does not read: drop the connection.
    if (socket->bytesToWrite() > m_options.maxUnsentBytes)
        socket->abort();
}

void LocalService::handleImage(QTcpSocket *socket, const QString &path)
{
    const auto it = m_images.constFind(path);
    if (it == m_images.constEnd()) {
        respond(socket, 404, detailBody(QStringLiteral("no such image")));
        return;
    }
    respond(socket, 200, *it,
            path.endsWith(QLatin1String(".png")) ? QByteArray("image/png")
                                                 : QByteArray("image/jpeg"));
}

void LocalService::handleRecordLookup(QTcpSocket *socket, const HttpRequest &request,
                                      const QUrl &url)
{
    ++m_recordLookups;
    const auto ckError = [](const char *code, const QString &reason) {
        return QByteArray::fromStdString(
            json{{"serverErrorCode", code}, {"reason", reason.toStdString()}}.dump());
    };
    const QString expectedPath = QStringLiteral("/database/1/%1/%2/public/records/lookup")
                                     .arg(m_options.recordContainer, m_options.recordEnvironment);
    if (url.path() != expectedPath) {
        respond(socket, 404, ckError("NOT_FOUND", QStringLiteral("no such container or database")));
        return;
    }
    if (request.head.method != "POST") {
        respond(socket, 405, ckError("BAD_REQUEST", QStringLiteral("use POST")));
        return;
    }
    if (QUrlQuery(url).queryItemValue(QStringLiteral("ckAPIToken"), QUrl::FullyDecoded) !=
        m_options.recordApiToken) {
        respond(socket, 401, ckError("AUTHENTICATION_FAILED", QStringLiteral("unknown API token")));
        return;
    }
    const json body = json::parse(request.body.constData(),
                                  request.body.constData() + request.body.size(), nullptr, false);
    const auto records = body.is_object() ? body.find("records") : body.end();
    if (records == body.end() || !records->is_array()) {
        respond(socket, 400, ckError("BAD_REQUEST", QStringLiteral("\"records\" is missing")));
        return;
    }
    json answer = json::array();
    for (const json &wanted : *records) {
        const auto name = wanted.is_object() ? wanted.find("recordName") : wanted.end();
        if (name == wanted.end() || !name->is_string()) {
            answer.push_back(
                {{"serverErrorCode", "BAD_REQUEST"}, {"reason", "recordName must be a string"}});
            continue;
        }
        if (QString::fromStdString(name->get<std::string>()) != m_options.recordName) {
            answer.push_back({{"recordName", *name},
                              {"serverErrorCode", "NOT_FOUND"},
                              {"reason", "Record not found"}});
            continue;
        }
        const json value = m_options.recordKeyValue.value_or(json(m_options.key.toStdString()));
        json fields = json::object();
        if (!value.is_null()) {
            fields["fal_key"] = {{"value", value}};
            if (value.is_string())
                fields["fal_key"]["type"] = "STRING";
        }
        answer.push_back({{"recordName", *name}, {"recordType", "ServiceKey"}, {"fields", fields}});
    }
    respond(socket, 200, QByteArray::fromStdString(json{{"records", answer}}.dump()));
}

void LocalService::respond(QTcpSocket *socket, int status, const QByteArray &body,
                           const QByteArray &contentType)
{
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                          "\r\nContent-Type: " + contentType +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
    socket->write(response);
    socket->disconnectFromHost();
}

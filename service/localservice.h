#pragma once

#include "enginesettings.h"
#include "httprequest.h"
#include "requestchannel.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;
class ServiceEngine;
struct EngineTicket;

// What the local service answers and how; the defaults are what the application's default
// deployment expects. The odd options exist so tests can make it misbehave on purpose.
struct ServiceOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: any free port
    QString key = QStringLiteral("local-dev-key");
    QString applicationId = QStringLiteral("110602490-lcm");

    enum class Format { Json, MessagePack };
    Format answerFormat = Format::Json; // MessagePack: results go out as binary frames
    bool sendMessageFrames = false;     // an "x-fal-message" frame before every result
    std::optional<std::pair<QString, QString>> errorFrame; // answer with x-fal-error(type, reason)
    std::optional<int> closeCode;             // close with this code instead of answering
    std::chrono::milliseconds answerDelay{0}; // added to every job, as a slow engine would

    // What makes the pictures; read once, when the service is made.
    EngineSettings engine;

    std::optional<int> tokenFailureStatus; // fail every token request with this status...
    QByteArray tokenFailureBody;           // ...and this body
    std::optional<std::chrono::seconds> tokenLifetimeCap; // shorter than asked, for tests

    enum class ImageMode { Inline, Http };
    ImageMode imageMode = ImageMode::Inline; // data: URL, or an http URL this service serves
    // Bytes every answer names as its picture instead of the rendered JPEG (a hostile side).
    std::optional<QByteArray> answerPicture;

    // The public record that holds the service key, looked up like CloudKit Web Services'
    // POST /database/1/<container>/<environment>/public/records/lookup?ckAPIToken=...
    QString recordContainer = QStringLiteral("iCloud.co.brightfen.skribbo-ai");
    QString recordEnvironment = QStringLiteral("development");
    QString recordApiToken = QStringLiteral("local-api-token");
    QString recordName = QStringLiteral("4E3F9C2A-7B1D-4C8E-9A5F-2D6B8E1C0F37");
    // The "fal_key" value served; the key when unset, and no such field at all when null.
    std::optional<nlohmann::json> recordKeyValue;

    // Largest request frame. The application's largest request, a 1024 px quality-100 4:4:4
    // JPEG of noise, is 5.5 MiB as base64. Qt refuses a longer frame from its header (close
    // code 1009) before reading its payload; one it accepts costs about twice its length as
    // UTF-16 text, three times while we read it.
    qint64 maxMessageBytes = 8 * 1024 * 1024;
    // Answers a client leaves unread are buffered up to this; past it the connection is
    // dropped, so a client that never reads cannot make the service hold its pictures.
    qint64 maxUnsentBytes = 32 * 1024 * 1024;

    // Request frames kept for receivedFrames(), for tests; the service itself keeps none.
    int framesKept = 0;
};

// A real HTTP and WebSocket server on loopback that speaks the hosted service's side of the
// realtime protocol: POST /tokens/ and the /ws socket. Sockets live on the thread that made the
// service; reading request frames, decoding sketches, rendering and writing answers run on a
// pool of worker threads, and remote engines on a thread of their own, so no client's work
// keeps another from connecting or being answered. Each socket's requests go through a
// RequestChannel: answered once each, in order, one job at the engine at a time.
class LocalService : public QObject
{
    Q_OBJECT
public:
    explicit LocalService(ServiceOptions options, QObject *parent = nullptr);
    ~LocalService() override;

    // False with a one-line reason in errorString() when the port cannot be bound.
    bool listen();
    QString errorString() const { return m_errorString; }
    quint16 port() const;
    QString baseUrl() const; // http://<address>:<port>

    ServiceOptions &options() { return m_options; }

    // Counters for tests and the status line.
    int tokenRequests() const { return m_tokenRequests; }
    int socketsOpened() const { return m_socketsOpened; }
    int requestsAnswered() const { return m_requestsAnswered; }
    // Text frames received on request sockets, kept or not.
    int framesReceived() const { return m_framesReceived; }
    int recordLookups() const { return m_recordLookups; }
    // Milliseconds spent in the renderer for the last answer.
    double lastRenderMs() const { return m_lastRenderMs; }
    // The latest request frames, oldest first: at most options().framesKept (none by default).
    QList<QByteArray> receivedFrames() const { return m_receivedFrames; }

    // Issues a token directly (as if requested), for tests of the socket's checks.
    QString issueToken(const QString &allowedApp, std::chrono::seconds lifetime);
    // Tokens that can still open a socket. At most kMaxLiveTokens: the oldest is dropped for a
    // new one; each is forgotten when it expires.
    qsizetype liveTokens() const { return m_tokens.size(); }
    static constexpr qsizetype kMaxLiveTokens = 1024;

private:
    struct Token
    {
        QStringList allowedApps;
        std::chrono::steady_clock::time_point expiry;
        quint64 serial = 0; // issue order
    };
    // One request socket and its requests.
    struct Connection
    {
        QWebSocket *socket = nullptr;
        std::unique_ptr<RequestChannel> channel;
        std::shared_ptr<EngineTicket> job; // the one at the engine, for a cancel
    };
    struct HttpRequest
    {
        HttpHead head;
        QByteArray body;
    };
    // A connection whose request has not been read whole yet.
    struct PendingHttp
    {
        HttpHead head;
        std::optional<HttpBodyReader> body; // set once the head is read
    };

    void onNewConnection();
    void onReadable(QTcpSocket *socket);
    void handleHttp(QTcpSocket *socket, const HttpRequest &request);
    void handleTokenRequest(QTcpSocket *socket, const HttpRequest &request);
    void handleRecordLookup(QTcpSocket *socket, const HttpRequest &request, const QUrl &url);
    void handleImage(QTcpSocket *socket, const QString &path);
    std::optional<QString> socketRefusal(const HttpHead &head);
    void onWebSocket();
    void onTextFrame(quint64 connection, const QString &text);
    void readFrame(quint64 connection, quint64 seq, QString frame);
    void runJob(quint64 connection, quint64 seq, const EngineRequest &request);
    void startEngine(quint64 connection, quint64 seq, const EngineRequest &request);
    void send(quint64 connection, Answer answer);
    void forgetExpiredTokens();
    // Runs then(result) on this service's thread after work() ran on the pool; then is
    // dropped when the connection has closed by then.
    template <typename Work, typename Then>
    void offThread(quint64 connection, Work work, Then then);

    static void respond(QTcpSocket *socket, int status, const QByteArray &body,
                        const QByteArray &contentType = "application/json");

    ServiceOptions m_options;
    QThreadPool m_pool;
    std::unique_ptr<ServiceEngine> m_engine;
    QTcpServer *m_server = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    QHash<QString, Token> m_tokens;
    std::map<quint64, QString> m_tokensByAge; // serial → token, oldest first
    quint64 m_nextToken = 0;
    QTimer *m_tokenExpiry = nullptr;
    std::map<quint64, Connection> m_connections;
    quint64 m_nextConnection = 1;
    QString m_errorString;
    int m_tokenRequests = 0;
    int m_socketsOpened = 0;
    int m_requestsAnswered = 0;
    int m_framesReceived = 0;
    int m_recordLookups = 0;
    double m_lastRenderMs = 0;
    QHash<QString, QByteArray> m_images; // served pictures by path, the latest few
    QStringList m_imageOrder;
    QList<QByteArray> m_receivedFrames; // the latest options.framesKept, for tests
    QHash<const QObject *, PendingHttp> m_pendingHttp;
};

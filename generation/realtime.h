#pragma once

#include "endpoints.h"
#include "realtimeerror.h"
#include "records.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;
class QThread;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct RealtimeOptions
{
    MonotonicClock clock;                           // throttle clock; steady_clock when empty
    std::chrono::milliseconds tokenLifetime{40000}; // a token is dropped this long after it arrived
    std::chrono::milliseconds tokenTimeout{60000};  // whole token request
    qint64 maxIncomingMessageBytes = 64 * 1024 * 1024; // larger messages close the socket (1009)
    int maxDepth = 512;                                // nesting limit of a parsed frame
};

// One WebSocket message.
struct Frame
{
    bool binary = false;
    QByteArray data; // UTF-8 text when !binary
};

// Holds the service key; it is sent only in the "authorization" header of token requests.
class ServiceClient
{
public:
    ServiceClient(QString credentials, ServiceEndpoints endpoints, RealtimeOptions options = {});

    const QString &credentials() const { return m_credentials; }
    const ServiceEndpoints &endpoints() const { return m_endpoints; }
    const RealtimeOptions &options() const { return m_options; }

    using ResultCallback = std::function<void(Outcome<LcmResponse>)>;

    // Shares the process-wide socket object of "<applicationId>:<connectionKey>", creating it
    // with this client and callback the first time. Opens nothing. The callback runs on the
    // realtime network thread, one outcome at a time, in arrival order.
    std::shared_ptr<class TypedConnection> connect(const QString &applicationId,
                                                   const QString &connectionKey,
                                                   std::chrono::milliseconds throttleInterval,
                                                   ResultCallback resultCallback) const;

private:
    QString m_credentials;
    ServiceEndpoints m_endpoints;
    RealtimeOptions m_options;
};

// One per pool key for the life of the process; owns at most one WebSocket at a time.
// All of its state lives on the realtime network thread: the public calls below post to it.
class RealtimeSocket : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, FetchingToken, Opening, Open };

    using FrameHandler = std::function<void(const nlohmann::json &)>; // result frames only
    using ErrorHandler = std::function<void(const RealtimeError &)>;

    RealtimeSocket(QString applicationId, ServiceClient client, FrameHandler frameHandler,
                   ErrorHandler errorHandler);
    ~RealtimeSocket() override;

    // Thread-safe. Frames keep their order.
    void handOff(Frame frame);
    void close();

    // Thread-safe snapshots, for diagnostics and tests.
    State state() const { return m_state.load(); }
    bool holdsToken() const { return m_holdsToken.load(); }

    // "lcm" for "110602490-lcm": the id without its first "-" piece.
    static QString allowedApplication(const QString &applicationId);

private:
    void onHandOff(Frame frame);
    void open();
    void requestToken();
    void tokenArrived(QString token);
    void tokenFailed(const RealtimeError &error);
    void sendOn(QWebSocket *socket, const Frame &frame);
    void onConnected(QWebSocket *socket);
    void onSocketError(QWebSocket *socket);
    void finishSocket(QWebSocket *socket);
    void onMessage(QWebSocket *socket, Frame frame);
    void report(RealtimeError error);
    QString scrubbed(QString text) const;
    void publishState();
    QNetworkAccessManager *network();

    const QString m_applicationId;
    const ServiceClient m_client;
    const FrameHandler m_frameHandler;
    const ErrorHandler m_errorHandler;

    // Network thread only.
    std::optional<Frame> m_pendingMessage;
    QPointer<QWebSocket> m_socket;
    std::optional<QString> m_token;
    quint64 m_tokenGeneration = 0;
    bool m_connecting = false;
    bool m_refreshingToken = false;
    QNetworkAccessManager *m_network = nullptr;

    std::atomic<State> m_state{State::Idle};
    std::atomic<bool> m_holdsToken{false};
};

// What the live session sends through. The throttle belongs to the sender's thread.
class TypedConnection
{
public:
    TypedConnection(RealtimeSocket *socket, std::chrono::milliseconds throttleInterval,
                    MonotonicClock clock);

    // Hands the request on (the throttle may still drop it: nothing is reported then), or
    // fails at once when it cannot be encoded.
    std::optional<RealtimeError> send(const LcmInput &input);

    // Closes the current WebSocket with 1000; a later send opens a new one.
    void close();

    RealtimeSocket *socket() const { return m_socket; }

private:
    RealtimeSocket *m_socket;
    std::chrono::milliseconds m_throttleInterval;
    MonotonicClock m_clock;
    std::chrono::steady_clock::time_point m_lastPassed;
};

// The thread on which every socket object runs; started on first use, stopped when the
// application object is destroyed.
QThread *realtimeNetworkThread();

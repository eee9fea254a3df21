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
class QTimer;
class QWebSocket;
class QThread;

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct RealtimeOptions
{
    // The clock read as each request frame has been handed to the socket; the request gate
    // reads the same one. steady_clock when empty.
    MonotonicClock clock;
    std::chrono::milliseconds tokenLifetime{40000}; // a token is dropped this long after it arrived
    std::chrono::milliseconds tokenTimeout{60000};  // whole token request
    qint64 maxIncomingMessageBytes = 64 * 1024 * 1024; // larger messages close the socket (1009)
    int maxDepth = 512;                                // nesting limit of a parsed frame
    std::chrono::milliseconds firstRetryDelay{1000};   // after a lost or failed connection...
    std::chrono::milliseconds maxRetryDelay{30000};    // ...doubling up to this
    // Called on the realtime thread each time a request frame has been handed to the socket;
    // for measurements.
    std::function<void()> frameSent = {};
};

// Whether requests can reach the service. Offline carries why; Offline with Reason::None is
// a clean close (by us, or by the peer with 1000): the next request reconnects.
struct ConnectionStatus
{
    enum class State { Connecting, Open, Offline };
    enum class Reason { None, Unreachable, KeyRefused, ServiceError };
    State state = State::Connecting;
    Reason reason = Reason::None;

    bool operator==(const ConnectionStatus &) const = default;
};
using StatusCallback =
    std::function<void(const ConnectionStatus &)>; // realtime thread, on every change
// The realtime thread's word on one submitted request: handed to the socket at `at` (the
// clock read once the frame was written to it), or never (nothing: it could not be
// encoded or sent, or close() cancelled it). Once per request, in the order they were handed.
using HandOverCallback =
    std::function<void(quint64 requestId, std::optional<std::chrono::steady_clock::time_point> at)>;

// One request message: a text frame, as the UTF-16 that QWebSocket sends it from.
struct Frame
{
    QString text;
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

    // Shares the process-wide socket object of "<applicationId>:<connectionKey>" while any
    // connection to it lives, creating it with this client and these callbacks the first time;
    // when the last connection goes, the socket object closes and goes too. Opens nothing. The
    // callbacks run on the realtime network thread, one at a time, in order.
    std::shared_ptr<class TypedConnection> connect(const QString &applicationId,
                                                   const QString &connectionKey,
                                                   ResultCallback resultCallback,
                                                   StatusCallback statusCallback = {},
                                                   HandOverCallback handOverCallback = {}) const;

private:
    QString m_credentials;
    ServiceEndpoints m_endpoints;
    RealtimeOptions m_options;
};

// One per pool key for the life of the process; owns at most one WebSocket at a time.
// All of its state lives on the realtime network thread: the public calls below post to it.
//
// Requests are decided elsewhere (the request gate); this only sends them. A request that
// comes while no socket is open waits here, alone, for the next socket to open.
//
// Recovery: a transport failure or an abnormal close is retried after firstRetryDelay,
// doubling up to maxRetryDelay; a waiting request is sent once open. A socket
// that fails before it opens drops the token it used (a restarted service refuses old
// tokens); when that token had opened a socket before, a fresh one is asked for at once.
// A refused key (token request 401 or 403) waits for the next request or retryNow().
// The first failure is reported to the error handler; later attempts report nothing until a
// socket opens again: the status tells how it goes.
class RealtimeSocket : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, FetchingToken, Opening, Open, WaitingToRetry };

    using ResultHandler = std::function<void(LcmResponse)>;
    using ErrorHandler = std::function<void(const RealtimeError &)>;

    RealtimeSocket(QString applicationId, ServiceClient client, ResultHandler resultHandler,
                   ErrorHandler errorHandler, StatusCallback statusCallback,
                   HandOverCallback handOverCallback);
    ~RealtimeSocket() override;

    // Thread-safe. Encodes the request on the realtime thread and hands it to the open socket,
    // or keeps it (replacing one that waits, which is reported as never handed over) until a
    // socket opens, opening one when none is under way.
    void submit(quint64 requestId, LcmInput input);
    // Thread-safe. Closes the current WebSocket with 1000, cancels a waiting request and any
    // retry.
    void close();
    // Thread-safe. Ends any backoff wait and reconnects at once; nothing on an open socket.
    void retryNow();

    // Thread-safe snapshots, for diagnostics and tests.
    State state() const { return m_state.load(); }
    bool holdsToken() const { return m_holdsToken.load(); }

private:
    struct Waiting
    {
        quint64 requestId = 0;
        Frame frame;
    };

    void onSubmit(quint64 requestId, const LcmInput &input);
    void onClose();
    void onRetryNow();
    void open();
    void tokenArrived(QString token);
    void dropToken();
    // Hands the waiting request to the socket and reports it.
    void handOver(QWebSocket *socket);
    void cancelWaiting();
    void onConnected(QWebSocket *socket);
    void onSocketError(QWebSocket *socket);
    void finishSocket(QWebSocket *socket);
    void deliver(ClassifiedFrame classified);
    void report(RealtimeError error);
    void failed(RealtimeError error, ConnectionStatus::Reason reason, bool retry);
    void retry();
    void setStatus(ConnectionStatus status);
    QString scrubbed(QString text) const;
    void publishState();
    QNetworkAccessManager *network();

    const QString m_applicationId;
    const ServiceClient m_client;
    const ResultHandler m_resultHandler;
    const ErrorHandler m_errorHandler;
    const StatusCallback m_statusCallback;
    const HandOverCallback m_handOverCallback;

    // Network thread only.
    std::optional<Waiting> m_waiting; // a request that waits for a socket to open
    bool m_everSubmitted = false;     // before the first request nothing reconnects
    QPointer<QWebSocket> m_socket;
    std::optional<QString> m_token;
    bool m_tokenOpenedSocket = false; // the held token has opened a socket before
    quint64 m_tokenGeneration = 0;
    bool m_connecting = false;
    bool m_refreshingToken = false;
    bool m_failing = false;    // a failure was reported; no socket has opened since
    bool m_closedByUs = false; // close() came last: no retry, no opening
    std::optional<ConnectionStatus> m_status;
    std::chrono::milliseconds m_retryDelay;
    QTimer *m_retryTimer = nullptr;
    QNetworkAccessManager *m_network = nullptr;

    std::atomic<State> m_state{State::Idle};
    std::atomic<bool> m_holdsToken{false};
};

// What the live session sends through: the handle on the shared realtime socket that takes
// typed requests (LcmInput) and has them encoded as frames on the realtime thread. "Typed" as
// opposed to the socket underneath, which only moves bytes. Which request goes out and when
// is the request gate's decision, before send.
class TypedConnection
{
public:
    explicit TypedConnection(std::shared_ptr<RealtimeSocket> socket);
    // Closes the socket object if this was its last connection.
    ~TypedConnection();

    // Any thread; cheap: the request is encoded on the realtime thread, which reports the
    // hand-over with requestId. Fails at once only for a request that cannot be encoded (a
    // strength that is not a finite number).
    std::optional<RealtimeError> send(quint64 requestId, const LcmInput &input);

    // Closes the current WebSocket with 1000 and cancels the waiting request; a later send
    // opens a new one. No retry follows.
    void close();

    // Any thread. Reconnects at once, ending a backoff wait.
    void retryNow();

    RealtimeSocket *socket() const { return m_socket.get(); }

private:
    std::shared_ptr<RealtimeSocket> m_socket;
};

// The thread on which every socket object runs; started on first use, stopped when the
// application object is destroyed.
QThread *realtimeNetworkThread();

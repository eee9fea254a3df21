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
    MonotonicClock clock;                           // throttle clock; steady_clock when empty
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

    // Shares the process-wide socket object of "<applicationId>:<connectionKey>", creating it
    // with this client and these callbacks the first time. Opens nothing. Both callbacks run
    // on the realtime network thread, one at a time, in order.
    std::shared_ptr<class TypedConnection> connect(const QString &applicationId,
                                                   const QString &connectionKey,
                                                   std::chrono::milliseconds throttleInterval,
                                                   ResultCallback resultCallback,
                                                   StatusCallback statusCallback = {}) const;

private:
    QString m_credentials;
    ServiceEndpoints m_endpoints;
    RealtimeOptions m_options;
};

// The throttle of one TypedConnection. Realtime network thread only, after construction.
struct RequestThrottle
{
    std::chrono::milliseconds interval;
    MonotonicClock clock;
    std::chrono::steady_clock::time_point lastPassed;
    std::optional<LcmInput> trailing; // the latest dropped request, sent when the window opens
    bool timerArmed = false;
};

// One per pool key for the life of the process; owns at most one WebSocket at a time.
// All of its state lives on the realtime network thread: the public calls below post to it.
//
// Recovery: a transport failure or an abnormal close is retried after firstRetryDelay,
// doubling up to maxRetryDelay, and the latest request is sent again once open. A socket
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
                   ErrorHandler errorHandler, StatusCallback statusCallback);
    ~RealtimeSocket() override;

    // Thread-safe. The throttle decides with the time the caller read; the request is
    // encoded on the realtime thread once it passes.
    void submit(std::shared_ptr<RequestThrottle> throttle, LcmInput input,
                std::chrono::steady_clock::time_point at);
    // Thread-safe. Closes the current WebSocket with 1000, cancels the throttle's trailing
    // request, any waiting frame and any retry.
    void close(std::shared_ptr<RequestThrottle> throttle = {});
    // Thread-safe. Ends any backoff wait, reconnects at once and sends the latest request
    // again (on an open socket: sends it again at once).
    void retryNow();

    // Thread-safe snapshots, for diagnostics and tests.
    State state() const { return m_state.load(); }
    bool holdsToken() const { return m_holdsToken.load(); }

private:
    void onSubmit(const std::shared_ptr<RequestThrottle> &throttle, LcmInput input,
                  std::chrono::steady_clock::time_point at);
    void armTrailing(const std::shared_ptr<RequestThrottle> &throttle);
    void onTrailingDue(const std::shared_ptr<RequestThrottle> &throttle);
    void pass(const LcmInput &input);
    void onHandOff(Frame frame);
    void onClose(const std::shared_ptr<RequestThrottle> &throttle);
    void onRetryNow();
    void open();
    void tokenArrived(QString token);
    void dropToken();
    void sendOn(QWebSocket *socket, const Frame &frame);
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

    // Network thread only.
    std::optional<Frame> m_latest; // the latest frame handed off
    bool m_latestSent = true;      // false: it waits for the next open socket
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
// typed requests (LcmInput), throttles them and encodes them as frames. "Typed" as opposed
// to the socket underneath, which only moves bytes.
class TypedConnection
{
public:
    TypedConnection(RealtimeSocket *socket, std::chrono::milliseconds throttleInterval,
                    MonotonicClock clock);

    // Any thread; cheap: the throttle decides before anything is encoded. A request that
    // comes less than the interval after the last one that passed is not sent now: the
    // latest such request is sent as soon as the interval has gone by. Fails at once only
    // for a request that cannot be encoded (a strength that is not a finite number).
    std::optional<RealtimeError> send(const LcmInput &input);

    // Closes the current WebSocket with 1000 and cancels the waiting request; a later send
    // opens a new one. No retry follows.
    void close();

    // Any thread. Reconnects at once (ending a backoff wait) and sends the latest request.
    void retryNow();

    RealtimeSocket *socket() const { return m_socket; }

private:
    RealtimeSocket *m_socket;
    std::shared_ptr<RequestThrottle> m_throttle;
};

// The thread on which every socket object runs; started on first use, stopped when the
// application object is destroyed.
QThread *realtimeNetworkThread();

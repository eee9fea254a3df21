#pragma once

#include "endpoints.h"
#include "picturereader.h"
#include "realtime.h"
#include "requestgate.h"
#include "sessionstatus.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ApiKey;

// The live generation session: fetches the service key (again and again until it comes),
// connects once it arrives, sends requests through its request gate and turns each answer
// into the current picture with the request that made it, and keeps a status for the screen.
//
// Threads:
//   GUI thread: LiveImage and everything it holds; the key fetch with its retries (the record
//     lookup and the keychain job are asynchronous on this thread); send; the request gate,
//     the pairing of answers with requests, the status and every assignment of the current
//     picture.
//   Realtime network thread (realtimeNetworkThread()): the socket object, which encodes and
//     hands over requests and classifies frames, and the PictureReader, which reads each
//     result's picture there.
//   The picture decoder's thread (a Worker shared by every session): decoding each picture,
//     one job per result.
// Other threads reach the session only by posting to it through Shared, whose mutex guards
// nothing but the session pointer and is never held across a call that may call back.
class LiveImage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QByteArray currentImage READ currentImageBytes NOTIFY currentImageChanged)
    Q_PROPERTY(bool hasCurrentImage READ hasCurrentImage NOTIFY currentImageChanged)
    Q_PROPERTY(QImage currentPicture READ currentPicture NOTIFY currentImageChanged)
    Q_PROPERTY(QString captionPrompt READ captionPrompt NOTIFY currentImageChanged)
    Q_PROPERTY(double captionStrength READ captionStrength NOTIFY currentImageChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusChanged)
    Q_PROPERTY(QString statusReason READ statusReason NOTIFY statusChanged)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY statusChanged)
    Q_PROPERTY(bool canRetryNow READ canRetryNow NOTIFY statusChanged)
    Q_PROPERTY(qint64 seed READ seed NOTIFY seedChanged)
    // Side in device pixels of the square pictures are shown in: a larger JPEG is decoded
    // scaled down towards it (the bytes stay whole for saving). 0 decodes whole.
    Q_PROPERTY(int pictureSide READ pictureSide WRITE setPictureSide NOTIFY pictureSideChanged)

public:
    static constexpr const char *applicationId = "110602490-lcm";
    static constexpr const char *connectionKey = "realtime-sketchmind";
    static constexpr std::chrono::milliseconds throttleInterval{128};

    enum class KeyFailure { Unreachable, ServiceError, NotFound };
    // A key fetch's completion: the key, and whether it is kept for this session only (no
    // keychain took it; the status says so).
    struct KeyDone
    {
        std::function<void(const QString &key, bool sessionOnly)> call;
        void operator()(const QString &key, bool sessionOnly = false) const
        {
            call(key, sessionOnly);
        }
    };
    // Starts one key fetch. Exactly one of the two is called later, at most once, on any thread.
    using KeyFetcher = std::function<void(KeyDone done, std::function<void(KeyFailure)> failed)>;
    // A fetcher over an ApiKey, which must outlive the session.
    static KeyFetcher fetcherOf(const ApiKey *apiKey);

    struct Setup
    {
        // Empty: no service yet; the session waits for reconnect().
        KeyFetcher fetchKey;
        ServiceEndpoints endpoints;
        // Its clock is the request gate's too.
        RealtimeOptions realtime;
        PictureReader::Limits pictureLimits;
        QString connectionKey = QString::fromLatin1(LiveImage::connectionKey);
        // A request without an answer this long ends as lost ("No answer from the service").
        std::chrono::milliseconds answerTimeout{90000};
        // A failed fetch is tried again after keyRetryFirst, doubling up to keyRetryMax; one
        // that found no usable key after keyMissingRetryFirst, doubling up to
        // keyMissingRetryMax.
        std::chrono::milliseconds keyRetryFirst{1000};
        std::chrono::milliseconds keyRetryMax{30000};
        std::chrono::milliseconds keyMissingRetryFirst{30000};
        std::chrono::milliseconds keyMissingRetryMax{300000};
    };

    using Request = RequestGate::Request;

    // Starts the key fetch and returns at once.
    explicit LiveImage(Setup setup, QObject *parent = nullptr);
    // Closes the connection: no retry or timer of this session outlives it.
    ~LiveImage() override;

    // Nothing until the first readable result; nothing again after an unreadable one. The
    // bytes exactly as read (saving uses them); a result whose bytes do not decode leaves the
    // previous picture.
    const std::optional<QByteArray> &currentImage() const { return m_currentImage; }
    QByteArray currentImageBytes() const { return m_currentImage.value_or(QByteArray()); }
    bool hasCurrentImage() const { return m_currentImage.has_value(); }
    // The current bytes decoded (JPEG or PNG only); null when there are none.
    QImage currentPicture() const { return m_currentPicture; }
    // The request the current picture was made from.
    const Request &caption() const { return m_caption; }
    QString captionPrompt() const { return m_caption.prompt; }
    double captionStrength() const { return m_caption.strength; }

    // Absent until the key has arrived; cleared only by reconnect().
    std::shared_ptr<TypedConnection> connection() const { return m_connection; }
    bool isConnected() const { return m_connection != nullptr; }

    const SessionStatus &status() const { return m_status; }
    QString statusText() const { return m_status.text(); }
    QString statusReason() const { return m_status.reasonText(); }
    QString statusSymbol() const { return m_status.symbol(); }
    bool canRetryNow() const { return m_status.retry() != SessionStatus::Retry::Nothing; }
    // Retries what failed: the key fetch, the connection, or the request that got no answer.
    Q_INVOKABLE void retryNow();
    // The seed of the requests that follow: LcmInput::kSeed until a variation picks another.
    qint64 seed() const { return m_seed; }
    void setSeed(qint64 seed);

    // The key fetch's completion: opens nothing, it creates the typed connection (with the
    // key, for its token requests) that requests then go through. Not a Qt signal connection.
    // GUI thread.
    void connect(const QString &key, bool sessionOnly = false);

    // Connects again, with another key fetch and other endpoints: another service (the
    // preferences changed), another key, or the built-in service at another address. The
    // old connection closes and nothing of it reaches the session any more; the picture
    // shown stays, and the newest request goes out again on the new connection. An empty
    // fetcher leaves the session waiting for the next reconnect ("Connecting").
    void reconnect(KeyFetcher fetchKey, ServiceEndpoints endpoints);
    // The built-in service's own state while the session talks to it (None otherwise): the
    // status shows it over what the socket sees.
    void setBuiltInService(SessionStatus::BuiltIn state);

    // Offers a finished snapshot (JPEG) with the description and balance it goes with. It
    // waits at the gate, replaced by any newer offer, until it may pass; before the
    // connection exists it waits for it. `blank`: the snapshot is of an empty canvas.
    void send(const QByteArray &snapshot, const QString &prompt, double strength,
              bool blank = false);
    // The stroke in progress changed. No picture yet: liveSnapshotWanted asks for one when a
    // request could pass, and liveSnapshotReady brings it.
    void sendLive(const QString &prompt, double strength);
    // The picture liveSnapshotWanted asked for; empty when there was nothing to encode. One
    // call per liveSnapshotWanted, in order.
    void liveSnapshotReady(const QByteArray &jpeg);

    // Requests on their way to the socket or handed to it, with no answer yet ("Working").
    bool awaitingAnswer() const { return m_gate.unanswered() > 0; }
    // Results whose pictures are being read or decoded (diagnostics and tests).
    int picturesBeingRead() const { return m_picturesBeingRead; }

    int pictureSide() const;
    void setPictureSide(int side);

signals:
    void pictureSideChanged();
    void currentImageChanged();
    void connectionChanged();
    void statusChanged();
    void seedChanged();
    // Encode the stroke in progress and hand it to liveSnapshotReady.
    void liveSnapshotWanted();
    // Every error that was printed, as its one line.
    void errorPrinted(const QString &line);

private:
    struct Shared;

    static void post(const std::shared_ptr<Shared> &shared, std::function<void(LiveImage *)> call);
    // The same, dropped when the session has connected again meanwhile (reconnect()).
    static void postToConnection(const std::shared_ptr<Shared> &shared, quint64 generation,
                                 std::function<void(LiveImage *)> call);

    void fetchKey();
    void keyFailed(KeyFailure failure);
    void connectionStatusChanged(const ConnectionStatus &status);
    void setConnection(std::shared_ptr<ServiceClient> client,
                       std::shared_ptr<TypedConnection> connection);
    void pass(quint64 id, const Request &request, const QByteArray &jpeg);
    void timedOut();
    void wakeGateAt(std::optional<RequestGate::TimePoint> at);
    void resultArrived(const LcmResponse &response);
    void errorArrived(const RealtimeError &error);
    void pictureRead(quint64 sequence, const Request &request, std::optional<QByteArray> bytes,
                     QImage picture, QString decodeError);
    void updateStatus();
    void printError(const QString &line);

    Setup m_setup;
    std::shared_ptr<Shared> m_shared;

    std::optional<QByteArray> m_currentImage;
    QImage m_currentPicture;
    Request m_caption;

    std::shared_ptr<ServiceClient> m_serviceClient;
    std::shared_ptr<TypedConnection> m_connection;
    RequestGate m_gate;
    QTimer m_gateTimer;

    // Counts reconnect(): callbacks of an older connection or key fetch are dropped.
    quint64 m_generation = 0;
    bool m_keyFetching = false;
    // A time-out closed the socket and its close has not been reported yet; Retry now waits
    // for it.
    bool m_closingAfterTimeout = false;
    bool m_resendAfterClose = false;
    std::optional<KeyFailure> m_keyFailure;
    std::chrono::milliseconds m_keyRetryDelay{0};
    QTimer m_keyRetryTimer;

    SessionStatus::Inputs m_statusInputs;
    SessionStatus m_status;
    qint64 m_seed = LcmInput::kSeed;

    // Results are numbered as they arrive; a picture older than the one shown is dropped.
    quint64 m_resultsArrived = 0;
    quint64 m_shownResult = 0;
    int m_picturesBeingRead = 0;
};

#pragma once

#include "endpoints.h"
#include "picturereader.h"
#include "realtime.h"
#include "requestledger.h"
#include "sessionstatus.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class ApiKey;

// The live generation session: fetches the service key (again and again until it comes),
// connects once it arrives, turns snapshots into requests and each result into the current
// picture with the description and balance it was made from, and keeps a status for the
// screen.
//
// Threads:
//   GUI thread: LiveImage and everything it holds; the key fetch with its retries (the record
//     lookup and the keychain job are asynchronous on this thread); sendSnapshot; the request
//     ledger, the status and every assignment of the current picture.
//   Realtime network thread (realtimeNetworkThread()): the socket objects, the result and
//     status callbacks, and the PictureReader, which reads each result's picture there.
//   Qt's global thread pool: decoding each picture, one task per result.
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

public:
    static constexpr const char *applicationId = "110602490-lcm";
    static constexpr const char *connectionKey = "realtime-sketchmind";
    static constexpr std::chrono::milliseconds throttleInterval{128};

    enum class KeyFailure { Unreachable, ServiceError, NotFound, Keychain };
    // Starts one key fetch. Exactly one of the two is called later, at most once, on any thread.
    using KeyFetcher = std::function<void(std::function<void(const QString &key)> done,
                                          std::function<void(KeyFailure)> failed)>;
    // A fetcher over an ApiKey, which must outlive the session.
    static KeyFetcher fetcherOf(const ApiKey *apiKey);

    struct Setup
    {
        KeyFetcher fetchKey;
        ServiceEndpoints endpoints;
        RealtimeOptions realtime;
        PictureReader::Limits pictureLimits;
        QString connectionKey = QString::fromLatin1(LiveImage::connectionKey);
        // A failed fetch is tried again after keyRetryFirst, doubling up to keyRetryMax; one
        // that found no usable key after keyMissingRetryFirst, doubling up to
        // keyMissingRetryMax.
        std::chrono::milliseconds keyRetryFirst{1000};
        std::chrono::milliseconds keyRetryMax{30000};
        std::chrono::milliseconds keyMissingRetryFirst{30000};
        std::chrono::milliseconds keyMissingRetryMax{300000};
    };

    // Starts the key fetch and returns at once.
    explicit LiveImage(Setup setup, QObject *parent = nullptr);
    ~LiveImage() override;

    // Nothing until the first readable result; nothing again after an unreadable one. The
    // bytes exactly as read (saving uses them); a result whose bytes do not decode leaves the
    // previous picture.
    const std::optional<QByteArray> &currentImage() const { return m_currentImage; }
    QByteArray currentImageBytes() const { return m_currentImage.value_or(QByteArray()); }
    bool hasCurrentImage() const { return m_currentImage.has_value(); }
    // The current bytes decoded (JPEG or PNG only); null when there are none.
    QImage currentPicture() const { return m_currentPicture; }
    // The description and balance the current picture was made from.
    QString captionPrompt() const { return m_caption.prompt; }
    double captionStrength() const { return m_caption.strength; }

    // Absent until the key has arrived; never cleared afterwards.
    std::shared_ptr<TypedConnection> connection() const { return m_connection; }
    bool isConnected() const { return m_connection != nullptr; }

    const SessionStatus &status() const { return m_status; }
    QString statusText() const { return m_status.text(); }
    QString statusReason() const { return m_status.reasonText(); }
    QString statusSymbol() const { return m_status.symbol(); }
    bool canRetryNow() const { return m_status.retry() != SessionStatus::Retry::Nothing; }
    // Retries what failed at once: the key fetch, or the connection.
    Q_INVOKABLE void retryNow();
    // The seed of the requests that follow: LcmInput::kSeed until a variation picks another.
    qint64 seed() const { return m_seed; }
    void setSeed(qint64 seed);

    // The key fetch's completion: opens nothing, it creates the typed connection (with the
    // key, for its token requests) that sendSnapshot then uses. Not a Qt signal connection.
    // Any thread.
    void connect(const QString &key);

    // The connection's result callback. Realtime network thread, one outcome at a time.
    void handleResult(Outcome<LcmResponse> outcome);

    // Sends the snapshot with the persisted description and balance. Without a connection it
    // only keeps the snapshot, which goes out as soon as the connection is made.
    Q_INVOKABLE void sendSnapshot(const std::optional<QByteArray> &snapshot);
    // The same with the description and balance given, for callers that keep their own.
    void send(const QByteArray &snapshot, const QString &prompt, double strength);
    // Keeps the snapshot to send once connected, sending nothing now: the drawing present at
    // start-up.
    void rememberSnapshot(const std::optional<QByteArray> &snapshot);

signals:
    void currentImageChanged();
    void connectionChanged();
    void statusChanged();
    void seedChanged();
    // Every error that was printed, as its one line.
    void errorPrinted(const QString &line);

private:
    struct Shared;
    struct PendingPicture
    {
        RequestLedger::Request caption;
        bool read = false;
        std::optional<QByteArray> bytes;
        QImage picture;
        QString decodeError;
    };

    static void post(const std::shared_ptr<Shared> &shared, std::function<void(LiveImage *)> call);
    static void deliver(const std::shared_ptr<Shared> &shared, Outcome<LcmResponse> outcome);

    void fetchKey();
    void keyFailed(KeyFailure failure);
    void connectionStatusChanged(const ConnectionStatus &status);
    void setConnection(std::shared_ptr<ServiceClient> client,
                       std::shared_ptr<TypedConnection> connection);
    void resultArrived(quint64 sequence);
    void answeredWithoutPicture(const QString &errorLine);
    void pictureRead(quint64 sequence, std::optional<QByteArray> bytes, QImage picture,
                     QString decodeError);
    void updateStatus();
    void printError(const QString &line);

    Setup m_setup;
    std::shared_ptr<Shared> m_shared;

    std::optional<QByteArray> m_currentImage;
    QImage m_currentPicture;
    RequestLedger::Request m_caption;

    std::shared_ptr<ServiceClient> m_serviceClient;
    std::shared_ptr<TypedConnection> m_connection;
    std::optional<RequestLedger> m_ledger;
    std::optional<QByteArray> m_latestSnapshot;
    bool m_sentSinceConnected = false;

    bool m_keyFetching = false;
    std::optional<KeyFailure> m_keyFailure;
    std::chrono::milliseconds m_keyRetryDelay{0};
    QTimer m_keyRetryTimer;

    SessionStatus::Inputs m_statusInputs;
    SessionStatus m_status;
    qint64 m_seed = LcmInput::kSeed;

    // Reads finish in any order; assignments follow the order in which results arrived.
    quint64 m_nextToAssign = 0;
    std::map<quint64, PendingPicture> m_pending;
};

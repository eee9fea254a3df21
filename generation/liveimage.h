#pragma once

#include "endpoints.h"
#include "picturereader.h"
#include "realtime.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// The live generation session: fetches the service key, connects once it arrives, turns
// snapshots into requests and each result into the current picture. Lives on the GUI thread;
// the key arrives on the credentials thread and results on the realtime network thread.
class LiveImage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QByteArray currentImage READ currentImageBytes NOTIFY currentImageChanged)
    Q_PROPERTY(bool hasCurrentImage READ hasCurrentImage NOTIFY currentImageChanged)
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectionChanged)
    Q_PROPERTY(qint64 seed READ seed NOTIFY seedChanged)

public:
    static constexpr const char *applicationId = "110602490-lcm";
    static constexpr const char *connectionKey = "realtime-sketchmind";
    static constexpr std::chrono::milliseconds throttleInterval{128};

    // Starts a key fetch and calls the completion with the key, at most once, on any thread.
    using KeyFetcher = std::function<void(std::function<void(const QString &key)>)>;

    struct Setup
    {
        KeyFetcher fetchKey;
        ServiceEndpoints endpoints;
        RealtimeOptions realtime;
        PictureReader::Limits pictureLimits;
        QString connectionKey = QString::fromLatin1(LiveImage::connectionKey);
    };

    // Starts the key fetch and returns at once.
    explicit LiveImage(Setup setup, QObject *parent = nullptr);
    ~LiveImage() override;

    // GUI thread. Nothing until the first readable result; nothing again after an unreadable one.
    const std::optional<QByteArray> &currentImage() const { return m_currentImage; }
    QByteArray currentImageBytes() const { return m_currentImage.value_or(QByteArray()); }
    bool hasCurrentImage() const { return m_currentImage.has_value(); }

    // GUI thread. Absent until the key has arrived; never cleared afterwards.
    std::shared_ptr<TypedConnection> connection() const { return m_connection; }
    bool isConnected() const { return m_connection != nullptr; }

    // The seed of the requests that follow: LcmInput::kSeed until a variation picks another.
    qint64 seed() const { return m_seed; }
    void setSeed(qint64 seed);

    // The key fetch's completion: opens nothing, it creates the typed connection (with the
    // key, for its token requests) that sendSnapshot then uses. Not a Qt signal connection.
    // Any thread.
    void connect(const QString &key);

    // The connection's result callback. Realtime network thread, one outcome at a time.
    void handleResult(Outcome<LcmResponse> outcome);

    // GUI thread. Sends the snapshot with the persisted description and balance; without a
    // snapshot or a connection it does nothing.
    Q_INVOKABLE void sendSnapshot(const std::optional<QByteArray> &snapshot);
    // The same with the description and balance given, for callers that keep their own.
    void send(const QByteArray &snapshot, const QString &prompt, double strength);

signals:
    void currentImageChanged();
    void connectionChanged();
    void seedChanged();
    // Every error that was printed, as its one line. GUI thread.
    void errorPrinted(const QString &line);

private:
    struct Shared;

    void setConnection(std::shared_ptr<ServiceClient> client,
                       std::shared_ptr<TypedConnection> connection);
    void pictureRead(quint64 sequence, std::optional<QByteArray> bytes);
    void printError(const QString &line);

    Setup m_setup;
    std::shared_ptr<Shared> m_shared;
    std::optional<QByteArray> m_currentImage;
    std::shared_ptr<ServiceClient> m_serviceClient;
    std::shared_ptr<TypedConnection> m_connection;
    qint64 m_seed = LcmInput::kSeed;

    // Reads finish in any order; assignments follow the order in which results arrived.
    quint64 m_nextToAssign = 0;
    std::map<quint64, std::optional<QByteArray>> m_readsDone;
};

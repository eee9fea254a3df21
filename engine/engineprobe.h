#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QTimer;

// What answers at a URL a user gives as their engine: ComfyUI (GET
// /object_info/CheckpointLoaderSimple describes its checkpoint loader), an A1111-compatible
// server (GET /sdapi/v1/sd-models lists its models), something else, or nothing. Both
// questions go out at once; the result comes once both are answered or the time is up.
struct EngineProbeResult
{
    enum class Kind { Nothing, ComfyUi, A1111, SomethingElse };
    Kind kind = Kind::Nothing;
    QStringList models; // ComfyUI's checkpoints, or the A1111 server's model titles
    QString summary;    // one line in plain words, for the user
};

// Lives on a thread with an event loop; finished is emitted there, once per probe().
class EngineProbe : public QObject
{
    Q_OBJECT
public:
    explicit EngineProbe(QObject *parent = nullptr);

    // A new probe cancels one still under way (its result is never emitted).
    void probe(const QUrl &url, std::chrono::milliseconds timeout = std::chrono::seconds(5));

signals:
    void finished(const EngineProbeResult &result);

private:
    QNetworkAccessManager *m_network;
    QTimer *m_timer;
    quint64 m_generation = 0;
};

#pragma once

#include "records.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

// Reads the bytes a result's picture URL names, without blocking the thread that asked.
// Accepts "data:" URLs, "https:" URLs and "http:" towards loopback hosts only; anything else
// (a "file:" URL above all: a server must not make us read the user's files) is a failed read.
// Lives on the realtime network thread.
class PictureReader : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        qint64 maxBytes = 32 * 1024 * 1024;
        std::chrono::milliseconds timeout{20000};
    };
    // Bytes, or nothing when the read failed.
    using Done = std::function<void(std::optional<QByteArray>)>;

    explicit PictureReader(Limits limits);

    // The picture of a result: its bytes when it came inline (LcmImage::data), else what its
    // url names. Thread-safe; done runs on the reader's thread.
    void read(const LcmImage &image, Done done);

    // Synchronous part: a data: URL's content, or nothing when it is malformed or too large.
    static std::optional<QByteArray> decodeDataUrl(const QString &url, qint64 maxBytes);
    // Whether a network URL may be fetched at all.
    static bool isReadableNetworkUrl(const QUrl &url);

private:
    void start(const QString &url, Done done);
    QNetworkAccessManager *network();

    Limits m_limits;
    QNetworkAccessManager *m_network = nullptr;
};

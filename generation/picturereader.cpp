#include "picturereader.h"

#include "transport.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

PictureReader::PictureReader(Limits limits) : m_limits(limits) {}

void PictureReader::read(const LcmImage &image, Done done)
{
    if (!image.data.isEmpty()) {
        QMetaObject::invokeMethod(
            this,
            [bytes = image.data, maxBytes = m_limits.maxBytes, done = std::move(done)] {
                done(bytes.size() > maxBytes ? std::nullopt : std::make_optional(bytes));
            },
            Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, url = image.url, done = std::move(done)]() mutable { start(url, std::move(done)); },
        Qt::QueuedConnection);
}

std::optional<QByteArray> PictureReader::decodeDataUrl(const QString &url, qint64 maxBytes)
{
    // data:[<media type>][;base64],<data>
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return std::nullopt;
    const qsizetype comma = url.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QStringView header = QStringView(url).mid(5, comma - 5);
    const QStringView payload = QStringView(url).mid(comma + 1);
    // Decoded data is at most 3/4 of base64 text, and at most the text for percent-encoding.
    const bool base64 = header.endsWith(QLatin1String(";base64"), Qt::CaseInsensitive);
    if ((base64 ? payload.size() / 4 * 3 : payload.size()) > maxBytes + 3)
        return std::nullopt;
    QByteArray bytes;
    if (base64) {
        const auto result = QByteArray::fromBase64Encoding(
            payload.toLatin1(),
            QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!result)
            return std::nullopt;
        bytes = result.decoded;
    } else {
        bytes = QByteArray::fromPercentEncoding(payload.toUtf8());
    }
    if (bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

bool PictureReader::isReadableNetworkUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return (scheme == QLatin1String("https") || scheme == QLatin1String("http")) &&
           !transportProblem(url);
}

QNetworkAccessManager *PictureReader::network()
{
    if (!m_network) {
        m_network = new QNetworkAccessManager(this);
        m_network->setAutoDeleteReplies(true);
    }
    return m_network;
}

void PictureReader::start(const QString &url, Done done)
{
    if (url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        done(decodeDataUrl(url, m_limits.maxBytes));
        return;
    }
    const QUrl parsed(url, QUrl::StrictMode);
    if (!isReadableNetworkUrl(parsed)) {
        done(std::nullopt);
        return;
    }
    QNetworkRequest request(parsed);
    request.setTransferTimeout(int(m_limits.timeout.count()));
    // Every redirect hop must pass the same checks as the first URL.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = network()->get(request);
    const qint64 maxBytes = m_limits.maxBytes;
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (isReadableNetworkUrl(target))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, maxBytes](qint64 received, qint64 total) {
                if (received > maxBytes || total > maxBytes)
                    reply->abort();
            });
    connect(reply, &QNetworkReply::finished, this, [reply, maxBytes, done = std::move(done)] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A small body can arrive whole before any progress report: check again.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299 ||
            reply->bytesAvailable() > maxBytes) {
            done(std::nullopt);
            return;
        }
        done(reply->readAll());
    });
}

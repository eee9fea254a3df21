#pragma once

// A deliberately low-level HTTP + WebSocket peer for tests: it answers token requests with
// any status and body, can refuse upgrades, and writes raw WebSocket frames (invalid UTF-8,
// oversized, truncated MessagePack) that a well-behaved server library would never send.

#include <QCryptographicHash>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

class RawServer : public QObject
{
public:
    struct TokenRequest
    {
        QByteArray target;
        QHash<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    int tokenStatus = 201;
    QByteArray tokenBody = "\"raw-token\"";
    bool holdTokenAnswer = false; // answer only when releaseToken() is called
    int upgradeStatus = 101;      // anything else refuses the upgrade with that status

    // GET <path> answers: body after a delay; anything else not found.
    struct File
    {
        QByteArray body;
        int delayMs = 0;
    };
    QHash<QByteArray, File> files;

    QList<TokenRequest> tokenRequests;
    QList<QUrl> upgradeTargets;
    QList<QByteArray> textFrames; // text frames received from the client
    std::function<void(const QByteArray &)> textFrameObserver; // on arrival, server's thread
    QList<QPointer<QTcpSocket>> webSockets;

    RawServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }

    QString baseUrl() const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
    }
    QString wsBaseUrl() const
    {
        return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort());
    }

    void releaseToken()
    {
        holdTokenAnswer = false;
        for (const auto &socket : std::exchange(m_heldTokenSockets, {})) {
            if (socket)
                answerToken(socket);
        }
    }

    // Writes one unmasked server frame to every open WebSocket.
    void sendFrame(quint8 opcode, const QByteArray &payload, bool fin = true)
    {
        QByteArray frame;
        frame.append(char((fin ? 0x80 : 0x00) | opcode));
        const quint64 size = quint64(payload.size());
        if (size < 126) {
            frame.append(char(size));
        } else if (size <= 0xFFFF) {
            frame.append(char(126));
            frame.append(char(size >> 8));
            frame.append(char(size & 0xFF));
        } else {
            frame.append(char(127));
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((size >> shift) & 0xFF));
        }
        frame.append(payload);
        for (const auto &socket : webSockets) {
            if (socket)
                socket->write(frame);
        }
    }
    // Drops every open WebSocket without a close frame, as a killed peer does.
    void vanish()
    {
        for (const auto &socket : std::exchange(webSockets, {})) {
            if (socket)
                socket->abort();
        }
    }
    void sendText(const QByteArray &utf8) { sendFrame(0x1, utf8); }
    void sendBinary(const QByteArray &bytes) { sendFrame(0x2, bytes); }
    void sendClose(quint16 code)
    {
        QByteArray payload;
        payload.append(char(code >> 8));
        payload.append(char(code & 0xFF));
        sendFrame(0x8, payload);
    }

private:
    void onRead(QTcpSocket *socket)
    {
        if (m_isWebSocket.value(socket)) {
            readFrames(socket);
            return;
        }
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        QHash<QByteArray, QByteArray> headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const qsizetype length = headers.value("content-length", "0").toLongLong();
        if (buffer.size() < end + 4 + length)
            return;
        const QByteArray body = buffer.mid(end + 4, length);
        const QByteArray target = requestLine.value(1);
        buffer.clear();

        if (headers.value("upgrade").toLower() == "websocket") {
            upgradeTargets.append(QUrl(QString::fromLatin1(target)));
            if (upgradeStatus != 101) {
                socket->write("HTTP/1.1 " + QByteArray::number(upgradeStatus) +
                              " Refused\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            const QByteArray accept =
                QCryptographicHash::hash(headers.value("sec-websocket-key") +
                                             "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                         QCryptographicHash::Sha1)
                    .toBase64();
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                          accept + "\r\n\r\n");
            m_isWebSocket.insert(socket, true);
            webSockets.append(socket);
            return;
        }
        if (requestLine.value(0) == "GET") {
            const File file = files.value(target, File{QByteArray(), -1});
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(std::max(0, file.delayMs), this, [guard, file] {
                if (!guard)
                    return;
                const QByteArray status = file.delayMs < 0 ? "404 Not Found" : "200 OK";
                guard->write("HTTP/1.1 " + status +
                             "\r\nContent-Length: " + QByteArray::number(file.body.size()) +
                             "\r\nConnection: close\r\n\r\n" + file.body);
                guard->disconnectFromHost();
            });
            return;
        }
        tokenRequests.append(TokenRequest{target, headers, body});
        if (holdTokenAnswer)
            m_heldTokenSockets.append(socket);
        else
            answerToken(socket);
    }

    void answerToken(QTcpSocket *socket)
    {
        socket->write("HTTP/1.1 " + QByteArray::number(tokenStatus) +
                      " Whatever\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(tokenBody.size()) + "\r\nConnection: close\r\n\r\n" +
                      tokenBody);
        socket->disconnectFromHost();
    }

    // Client frames are masked; only text frames are recorded.
    void readFrames(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        for (;;) {
            if (buffer.size() < 2)
                return;
            const quint8 opcode = quint8(buffer[0]) & 0x0F;
            quint64 length = quint8(buffer[1]) & 0x7F;
            qsizetype offset = 2;
            if (length == 126) {
                if (buffer.size() < 4)
                    return;
                length = (quint64(quint8(buffer[2])) << 8) | quint8(buffer[3]);
                offset = 4;
            } else if (length == 127) {
                if (buffer.size() < 10)
                    return;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | quint8(buffer[2 + i]);
                offset = 10;
            }
            if (quint64(buffer.size()) < offset + 4 + length)
                return;
            const QByteArray mask = buffer.mid(offset, 4);
            QByteArray payload = buffer.mid(offset + 4, qsizetype(length));
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ mask[i % 4]);
            buffer.remove(0, offset + 4 + qsizetype(length));
            if (opcode == 0x1) {
                if (textFrameObserver)
                    textFrameObserver(payload);
                textFrames.append(payload);
            } else if (opcode == 0x8)
                socket->disconnectFromHost();
        }
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QHash<QTcpSocket *, bool> m_isWebSocket;
    QList<QPointer<QTcpSocket>> m_heldTokenSockets;
};

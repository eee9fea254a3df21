#pragma once

// A minimal peer of the realtime protocol on a plain thread of its own, for measuring when
// request frames reach it: it answers the token request, accepts the WebSocket, and answers
// each request frame at once with a result without images. Each frame is stamped with the
// kernel's receive time (SO_TIMESTAMPNS), which on loopback is taken while the sender writes:
// how busy this thread or the sender's threads are afterwards does not move it. One
// connection at a time; loopback only.

#include <QByteArray>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Runs the calling thread's event loop for `ms`: the pace of a user's input, not a wait for
// an outcome.
inline void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Keeps the calling thread busy for `ms` without running its event loop: a screen that is
// slow to draw.
inline void keepBusyFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
    }
}

class PeerThread
{
public:
    struct Arrival
    {
        qint64 atNs; // kernel receive time, CLOCK_REALTIME
        std::string prompt;
    };

    PeerThread()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&address), length) != 0 ||
            ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            qFatal("PeerThread: cannot listen on loopback");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~PeerThread()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listen);
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString wsBaseUrl() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }

    std::vector<Arrival> arrivals()
    {
        std::lock_guard lock(m_mutex);
        return m_arrivals;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_arrivals.clear();
    }
    // The arrival of the frame with this description, if it came.
    std::optional<Arrival> arrival(const std::string &prompt)
    {
        std::lock_guard lock(m_mutex);
        for (const Arrival &arrival : m_arrivals) {
            if (arrival.prompt == prompt)
                return arrival;
        }
        return std::nullopt;
    }
    bool arrived(const std::string &prompt)
    {
        std::lock_guard lock(m_mutex);
        for (const Arrival &arrival : m_arrivals) {
            if (arrival.prompt == prompt)
                return true;
        }
        return false;
    }
    // The smallest gap between two consecutive arrivals, in milliseconds (1e9 for fewer than
    // two).
    double minGapMs()
    {
        std::lock_guard lock(m_mutex);
        double gap = 1e9;
        for (std::size_t i = 1; i < m_arrivals.size(); ++i)
            gap = std::min(gap, double(m_arrivals[i].atNs - m_arrivals[i - 1].atNs) / 1e6);
        return gap;
    }

private:
    void run()
    {
        while (!m_stop) {
            pollfd ready{m_listen, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            serve(fd);
            ::close(fd);
        }
    }

    // Appends what arrives to `buffer`; false when the peer is gone or the test ends.
    bool receive(int fd, std::string &buffer, qint64 *stampNs)
    {
        for (;;) {
            if (m_stop)
                return false;
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, 50);
            if (polled < 0)
                return false;
            if (polled > 0)
                break;
        }
        char data[65536];
        alignas(cmsghdr) char control[256];
        iovec vector{data, sizeof data};
        msghdr message{};
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd, &message, 0);
        if (n <= 0)
            return false;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c && stampNs; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec time{};
                std::memcpy(&time, CMSG_DATA(c), sizeof time);
                *stampNs = qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
            }
        }
        buffer.append(data, std::size_t(n));
        return true;
    }

    static void sendAll(int fd, const std::string &bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += std::size_t(n);
        }
    }

    void serve(int fd)
    {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        std::string buffer;
        while (buffer.find("\r\n\r\n") == std::string::npos) {
            if (!receive(fd, buffer, nullptr))
                return;
        }
        const std::size_t end = buffer.find("\r\n\r\n") + 4;
        const QByteArray head = QByteArray::fromStdString(buffer.substr(0, end));
        buffer.erase(0, end);
        const qsizetype keyAt = head.toLower().indexOf("sec-websocket-key:");
        if (keyAt < 0) {
            // The token request; its body is not needed.
            sendAll(fd, "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                        "Content-Length: 12\r\nConnection: close\r\n\r\n\"peer-token\"");
            return;
        }
        const qsizetype valueAt = keyAt + qsizetype(sizeof "sec-websocket-key:") - 1;
        const QByteArray key = head.mid(valueAt, head.indexOf("\r\n", valueAt) - valueAt).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        sendAll(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                    "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                        accept.toStdString() + "\r\n\r\n");

        // Client frames are masked; each text frame is stamped with the receive time of the
        // read that brought its first byte.
        qint64 stamp = 0;
        qint64 frameStamp = 0;
        for (;;) {
            while (buffer.size() >= 2) {
                const auto byte = [&](std::size_t i) {
                    return quint8(buffer[i]);
                };
                const quint8 opcode = byte(0) & 0x0F;
                quint64 length = byte(1) & 0x7F;
                std::size_t offset = 2;
                if (length == 126) {
                    if (buffer.size() < 4)
                        break;
                    length = (quint64(byte(2)) << 8) | byte(3);
                    offset = 4;
                } else if (length == 127) {
                    if (buffer.size() < 10)
                        break;
                    length = 0;
                    for (std::size_t i = 0; i < 8; ++i)
                        length = (length << 8) | byte(2 + i);
                    offset = 10;
                }
                if (buffer.size() < offset + 4 + length)
                    break;
                std::string payload = buffer.substr(offset + 4, std::size_t(length));
                for (std::size_t i = 0; i < payload.size(); ++i)
                    payload[i] = char(payload[i] ^ buffer[offset + i % 4]);
                buffer.erase(0, offset + 4 + std::size_t(length));
                if (opcode == 0x8)
                    return;
                if (opcode == 0x1) {
                    std::string prompt;
                    try {
                        prompt = nlohmann::json::parse(payload).at("prompt");
                    } catch (const std::exception &) {
                    }
                    {
                        std::lock_guard lock(m_mutex);
                        m_arrivals.push_back({frameStamp, std::move(prompt)});
                    }
                    const std::string answer = R"({"images":[]})";
                    sendAll(fd, std::string{char(0x81), char(answer.size())} + answer);
                }
                frameStamp = stamp; // a frame that began in the same read
            }
            const bool empty = buffer.empty();
            if (!receive(fd, buffer, &stamp))
                return;
            if (empty)
                frameStamp = stamp;
        }
    }

    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Arrival> m_arrivals;
};

// Encoding a request from a full-quality 768x768 sketch, and decoding a result frame as
// JSON and as MessagePack, beside a plain copy of the same bytes (the limit).
// And where a request frame's time goes on its way out, for a 743 KB JPEG (the 5,000-stroke
// drawing's snapshot, about 1 MB of frame): the frame's text built as the socket takes it
// (UTF-16) or as bytes, QWebSocket's sending (its UTF-8 conversion, masking and copies) and
// a plain write of the same bytes to a loopback TCP socket, the floor.

#include "genericvalue.h"
#include "records.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

namespace {

QByteArray sketchJpeg()
{
    static const QByteArray jpeg = [] {
        QImage image(768, 768, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::black, 10, Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 60; ++i)
            painter.drawLine(QPointF(20 + i * 12, 40 + (i * 37) % 700),
                             QPointF(740 - (i * 23) % 700, 30 + i * 11));
        painter.end();
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG", 100);
        return out;
    }();
    return jpeg;
}

nlohmann::json resultValue()
{
    return {{"images", nlohmann::json::array({{{"url", jpegDataUrl(sketchJpeg()).toStdString()},
                                               {"width", 768},
                                               {"height", 768},
                                               {"content_type", "image/jpeg"}}})},
            {"seed", 6252023},
            {"has_nsfw_concepts", nlohmann::json::array({false})}};
}

void EncodeRequest(benchmark::State &state)
{
    const QByteArray jpeg = sketchJpeg();
    qint64 bytes = 0;
    for (auto _ : state) {
        // As the session sends it: the JPEG bytes, made into a data URL in the frame.
        LcmInput input{QStringLiteral("Moon on a sea"), {}, LcmInput::kSeed, true, 0.73};
        input.imageJpeg = jpeg;
        const QByteArray frame = encodeJson(input);
        benchmark::DoNotOptimize(frame.data());
        bytes += frame.size();
    }
    state.SetBytesProcessed(bytes);
    state.counters["jpeg_bytes"] = double(jpeg.size());
}

void DecodeJsonResult(benchmark::State &state)
{
    const std::string text = resultValue().dump();
    const QByteArray frame(text.data(), qsizetype(text.size()));
    for (auto _ : state) {
        auto parsed = genericvalue::parseJson(frame);
        auto response = decodeLcmResponse(std::get<nlohmann::json>(parsed));
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

void DecodeMsgpackResult(benchmark::State &state)
{
    const auto packed = nlohmann::json::to_msgpack(resultValue());
    const QByteArray frame(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size()));
    for (auto _ : state) {
        auto parsed = genericvalue::parseMessagePack(frame);
        auto response = decodeLcmResponse(std::get<nlohmann::json>(parsed));
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

void MemcpyLimit(benchmark::State &state)
{
    const QByteArray source = jpegDataUrl(sketchJpeg()).toUtf8();
    QByteArray target(source.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), source.constData(), std::size_t(source.size()));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.size());
}

// Bytes of a JPEG's size; the frame's writer does not look at them.
LcmInput snapshotInput()
{
    LcmInput input{QStringLiteral("Moon on a sea"), {}, LcmInput::kSeed, true, 0.73};
    input.imageJpeg = QByteArray(743 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < input.imageJpeg.size(); ++i)
        input.imageJpeg[i] = char((i * 131) ^ (i >> 7));
    return input;
}

void FrameText(benchmark::State &state)
{
    const LcmInput input = snapshotInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJsonText(input));
}

void FrameBytes(benchmark::State &state)
{
    const LcmInput input = snapshotInput();
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJson(input));
}

void FrameTextToUtf8(benchmark::State &state)
{
    const QString text = encodeJsonText(snapshotInput());
    for (auto _ : state)
        benchmark::DoNotOptimize(text.toUtf8());
}

// A loopback peer on its own thread that takes a WebSocket upgrade (or none) and then reads
// and drops everything, so the sender never waits for a full buffer.
class Sink
{
public:
    explicit Sink(bool webSocket)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), length);
        ::listen(m_listener, 1);
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, webSocket] {
            const int peer = ::accept(m_listener, nullptr, nullptr);
            std::string buffer(1 << 20, '\0');
            if (webSocket) {
                std::string request;
                while (request.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::read(peer, buffer.data(), buffer.size());
                    if (n <= 0)
                        return;
                    request.append(buffer.data(), size_t(n));
                }
                const auto at = request.find("Sec-WebSocket-Key: ") + 19;
                const QByteArray key = QByteArray::fromStdString(
                    request.substr(at, request.find("\r\n", at) - at));
                const QByteArray accept =
                    QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                             QCryptographicHash::Sha1)
                        .toBase64();
                const QByteArray answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: "
                                          "websocket\r\nConnection: Upgrade\r\n"
                                          "Sec-WebSocket-Accept: " +
                                          accept + "\r\n\r\n";
                if (::write(peer, answer.constData(), size_t(answer.size())) < 0)
                    return;
            }
            while (::read(peer, buffer.data(), buffer.size()) > 0) {
            }
            ::close(peer);
        });
    }
    ~Sink()
    {
        m_thread.join();
        ::close(m_listener);
    }
    quint16 port() const { return m_port; }

private:
    int m_listener = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};

void QWebSocketSendText(benchmark::State &state)
{
    int argc = 1;
    char name[] = "bench_records";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString text = encodeJsonText(snapshotInput());
    Sink sink(true);
    {
        QWebSocket socket;
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(sink.port())));
        while (socket.state() != QAbstractSocket::ConnectedState)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        for (auto _ : state) {
            socket.sendTextMessage(text);
            socket.flush();
        }
        socket.abort();
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}

void LoopbackWrite(benchmark::State &state)
{
    const QByteArray bytes = encodeJson(snapshotInput());
    Sink sink(false);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(sink.port());
    ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    for (auto _ : state) {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.constData() + at, size_t(bytes.size() - at));
            if (n <= 0)
                break;
            at += n;
        }
    }
    ::close(fd);
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

} // namespace

BENCHMARK(FrameText)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameBytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrameTextToUtf8)->Unit(benchmark::kMicrosecond);
BENCHMARK(QWebSocketSendText)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoopbackWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(EncodeRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeJsonResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeMsgpackResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

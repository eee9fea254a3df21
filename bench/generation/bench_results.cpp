// The way back: a result frame's text to the picture's bytes, and those bytes to a QImage,
// each beside its floor measured in the same run.
//
//   BM_ResultFrameToBytes/1MB    classifyTextFrame of a 1 MB JSON result (a QString, as
//                                QWebSocket hands it over) whose picture is a data URL
//   BM_Base64TableDecode/1MB     a plain table decode of the same base64, from bytes
//   BM_ResultPictureDecode/768   decodePicture of a 768² JPEG result
//   BM_TjDecompressBare/768      tjDecompress2 of the same bytes into a buffer made once
//
//   BM_ScanBombRefusal/N         how long a progressive N² JPEG with 3,000 empty scans takes
//                                to be refused (BM_ScanBombQImageReader/N: to be decoded by
//                                Qt's plugin, as results were before)
//
// Goals: ResultFrameToBytes ≤ 1.5 × Base64TableDecode; ResultPictureDecode ≤ 1.1 ×
// TjDecompressBare. Like the application, the run keeps large freed buffers in the heap.

#include "allocator.h"
#include "hostilepictures.h"
#include "picturedecoder.h"
#include "records.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <array>

namespace {

constexpr qsizetype kFramePictureBytes = 3 * 1024 * 1024 / 4; // 1 MiB of base64

// Random bytes: the decoders do not look at them.
QByteArray framePicture()
{
    QByteArray bytes(kFramePictureBytes, Qt::Uninitialized);
    QRandomGenerator generator(23);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()),
                        bytes.size() / qsizetype(sizeof(quint32)));
    bytes[0] = char(0xFF);
    return bytes;
}

QByteArray resultFrame(const QByteArray &picture)
{
    return R"({"images":[{"url":"data:image/jpeg;base64,)" + picture.toBase64() +
           R"(","width":768,"height":768,"content_type":"image/jpeg"}],)"
           R"("timings":{"inference":0.21},"seed":6252023,"has_nsfw_concepts":[false]})";
}

// Something like a generated picture: soft gradients, shapes and grain, at quality 90.
QByteArray resultJpeg(int side)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, side);
    sky.setColorAt(0, QColor(20, 30, 90));
    sky.setColorAt(1, QColor(230, 140, 60));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(250, 240, 200));
    painter.drawEllipse(QPointF(side * 0.7, side * 0.3), side * 0.12, side * 0.12);
    painter.setBrush(QColor(10, 40, 60));
    painter.drawRect(QRectF(0, side * 0.65, side, side * 0.35));
    painter.end();
    QRandomGenerator generator(5);
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int grain = int(generator.bounded(17)) - 8;
            const QRgb p = row[x];
            row[x] =
                qRgb(std::clamp(qRed(p) + grain, 0, 255), std::clamp(qGreen(p) + grain, 0, 255),
                     std::clamp(qBlue(p) + grain, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

void ResultFrameToBytes(benchmark::State &state)
{
    const QString frame = QString::fromLatin1(resultFrame(framePicture()));
    for (auto _ : state) {
        // Shared, as the queued call hands it over: no copy of the text.
        ClassifiedFrame classified = classifyTextFrame(frame);
        const auto &bytes = std::get<LcmResponse>(classified).images.front().data;
        benchmark::DoNotOptimize(bytes.constData());
        if (bytes.size() != kFramePictureBytes)
            state.SkipWithError("the picture did not come out whole");
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

void ResultFrameToBytesMessagePack(benchmark::State &state)
{
    const auto packed = nlohmann::json::to_msgpack(
        nlohmann::json::parse(resultFrame(framePicture()).toStdString()));
    const QByteArray frame(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size()));
    for (auto _ : state) {
        ClassifiedFrame classified = classifyFrame(frame, true);
        benchmark::DoNotOptimize(std::get<LcmResponse>(classified).images.front().data.constData());
    }
    state.SetBytesProcessed(state.iterations() * frame.size());
}

// The floor: one table, four look-ups and a check per group, from plain bytes.
void Base64TableDecode(benchmark::State &state)
{
    const QByteArray base64 = framePicture().toBase64();
    static const auto table = [] {
        std::array<uchar, 256> t;
        t.fill(0xFF);
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = uchar(i);
        return t;
    }();
    for (auto _ : state) {
        const auto *in = reinterpret_cast<const uchar *>(base64.constData());
        const qsizetype groups = base64.size() / 4;
        QByteArray bytes(groups * 3, Qt::Uninitialized);
        auto *out = reinterpret_cast<uchar *>(bytes.data());
        for (qsizetype g = 0; g < groups; ++g, in += 4, out += 3) {
            const uchar a = table[in[0]], b = table[in[1]], c = table[in[2]], d = table[in[3]];
            if ((a | b | c | d) & 0x80) {
                state.SkipWithError("not base64");
                break;
            }
            const quint32 v = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | d;
            out[0] = uchar(v >> 16);
            out[1] = uchar(v >> 8);
            out[2] = uchar(v);
        }
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(state.iterations() * base64.size());
}

void ResultPictureDecode(benchmark::State &state)
{
    const QByteArray jpeg = resultJpeg(int(state.range(0)));
    for (auto _ : state) {
        std::optional<QImage> image = decodePicture(jpeg);
        benchmark::DoNotOptimize(image->constBits());
    }
    state.counters["jpeg_bytes"] = double(jpeg.size());
}

// The same picture for a smaller square on screen (the DCT scaling).
void ResultPictureDecodeForSide(benchmark::State &state)
{
    const QByteArray jpeg = resultJpeg(768);
    for (auto _ : state) {
        std::optional<QImage> image = decodePicture(jpeg, nullptr, {}, int(state.range(0)));
        benchmark::DoNotOptimize(image->constBits());
    }
}

// What the decoder did before: Qt's JPEG plugin through QImageReader.
void QImageReaderDecode(benchmark::State &state)
{
    const QByteArray jpeg = resultJpeg(int(state.range(0)));
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(jpeg);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void TjDecompressBare(benchmark::State &state)
{
    const int side = int(state.range(0));
    const QByteArray jpeg = resultJpeg(side);
    tjhandle handle = tjInitDecompress();
    std::vector<unsigned char> pixels(std::size_t(side) * std::size_t(side) * 4);
    for (auto _ : state) {
        if (tjDecompress2(handle, reinterpret_cast<const unsigned char *>(jpeg.constData()),
                          static_cast<unsigned long>(jpeg.size()), pixels.data(), side, 0, side,
                          TJPF_BGRA, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle));
            break;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
    tjDestroy(handle);
}

void ScanBombRefusal(benchmark::State &state)
{
    const QByteArray bomb = hostile::scanBomb(int(state.range(0)), 3000);
    for (auto _ : state) {
        QString error;
        if (decodePicture(bomb, &error)) {
            state.SkipWithError("the scan bomb was decoded");
            break;
        }
    }
    state.counters["file_bytes"] = double(bomb.size());
}

void ScanBombQImageReader(benchmark::State &state)
{
    const QByteArray bomb = hostile::scanBomb(int(state.range(0)), 3000);
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bomb);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "jpeg");
        QImage image = reader.read();
        benchmark::DoNotOptimize(image.constBits());
    }
}

} // namespace

int main(int argc, char **argv)
{
    keepLargeBuffersInHeap();
    benchmark::RegisterBenchmark("BM_ResultFrameToBytes/1MB", ResultFrameToBytes)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Base64TableDecode/1MB", Base64TableDecode)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ResultFrameToBytesMessagePack/1MB",
                                 ResultFrameToBytesMessagePack)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ResultPictureDecode", ResultPictureDecode)
        ->Arg(768)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_TjDecompressBare", TjDecompressBare)
        ->Arg(768)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_QImageReaderDecode", QImageReaderDecode)
        ->Arg(768)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ResultPictureDecodeForSide", ResultPictureDecodeForSide)
        ->Arg(384)
        ->Arg(192)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_ScanBombRefusal", ScanBombRefusal)
        ->Arg(1024)
        ->Arg(4096)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ScanBombQImageReader", ScanBombQImageReader)
        ->Arg(1024)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

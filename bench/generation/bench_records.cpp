// Encoding a request from a full-quality 768x768 sketch, and decoding a result frame as
// JSON and as MessagePack, beside a plain copy of the same bytes (the limit).

#include "genericvalue.h"
#include "records.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstring>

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

} // namespace

BENCHMARK(EncodeRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeJsonResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(DecodeMsgpackResult)->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

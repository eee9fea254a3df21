#include "drawing.h"

#include <QtEndian>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// 0x89 first, so neither text nor a JPEG (FF D8 FF) can ever start like a drawing.
constexpr std::array<char, 8> magic = {'\x89', 'S', 'K', 'M', 'D', 'R', 'W', '\n'};
constexpr quint16 currentVersion = 1;

constexpr qsizetype headerSize = 8 + 2 + 2 + 4;
constexpr qsizetype strokeHeaderSize = 1 + 3 + 4 + 4 + 8 + 4;
constexpr qsizetype pointSize = 4 + 4 + 4 + 4;
constexpr qsizetype trailerSize = 4;

// Coordinates beyond this are not something a canvas produces; refusing them keeps
// rendering bounds sane.
constexpr float maximumCoordinate = 1.0e6f;

quint32 crc32(const char *data, qsizetype size)
{
    static const auto table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (qsizetype i = 0; i < size; ++i)
        crc = table[(crc ^ quint8(data[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

class Writer
{
public:
    explicit Writer(qsizetype reserve) { m_out.reserve(reserve); }

    void raw(const char *data, qsizetype size) { m_out.append(data, size); }
    template <typename T> void le(T value)
    {
        char buffer[sizeof(T)];
        qToLittleEndian(value, buffer);
        m_out.append(buffer, sizeof(T));
    }
    void f32(float value) { le(std::bit_cast<quint32>(value)); }
    QByteArray take() { return std::move(m_out); }
    const QByteArray &bytes() const { return m_out; }

private:
    QByteArray m_out;
};

class Reader
{
public:
    explicit Reader(QByteArrayView data) : m_data(data) {}

    qsizetype remaining() const { return m_data.size() - m_pos; }
    template <typename T> T le()
    {
        const T value = qFromLittleEndian<T>(m_data.data() + m_pos);
        m_pos += sizeof(T);
        return value;
    }
    float f32() { return std::bit_cast<float>(le<quint32>()); }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

QByteArray Drawing::dataRepresentation() const
{
    qsizetype size = headerSize + trailerSize;
    for (const Stroke &stroke : strokes)
        size += strokeHeaderSize + stroke.points.size() * pointSize;

    Writer w(size);
    w.raw(magic.data(), magic.size());
    w.le<quint16>(currentVersion);
    w.le<quint16>(0);
    w.le<quint32>(quint32(strokes.size()));
    for (const Stroke &stroke : strokes) {
        w.le<quint8>(quint8(stroke.tool.inkType));
        w.raw("\0\0\0", 3);
        w.le<quint32>(stroke.tool.color.rgba());
        w.f32(stroke.tool.width);
        w.le<qint64>(stroke.startTime);
        w.le<quint32>(quint32(stroke.points.size()));
        for (const StrokePoint &p : stroke.points) {
            w.f32(p.x);
            w.f32(p.y);
            w.f32(p.pressure);
            w.le<quint32>(p.timeOffset);
        }
    }
    const quint32 crc = crc32(w.bytes().constData(), w.bytes().size());
    w.le<quint32>(crc);
    return w.take();
}

std::optional<Drawing> Drawing::fromData(QByteArrayView data, QString *error)
{
    auto refuse = [&](const QString &text) {
        fail(error, text);
        return std::optional<Drawing>();
    };

    if (data.size() < qsizetype(magic.size()) ||
        std::memcmp(data.data(), magic.data(), magic.size()) != 0)
        return refuse(QStringLiteral("not a Sketchmind drawing (no drawing header)"));
    if (data.size() < headerSize + trailerSize)
        return refuse(QStringLiteral("truncated drawing: %1 bytes, the header alone needs %2")
                          .arg(data.size())
                          .arg(headerSize + trailerSize));

    Reader r(data.first(data.size() - trailerSize));
    r.le<quint64>(); // magic, checked above
    const quint16 version = r.le<quint16>();
    if (version != currentVersion)
        return refuse(QStringLiteral("unsupported drawing format version %1 (this build reads %2)")
                          .arg(version)
                          .arg(currentVersion));
    if (r.le<quint16>() != 0)
        return refuse(QStringLiteral("corrupt drawing: reserved header bits are set"));

    // The checksum covers everything before it; a mismatch means truncation or damage.
    const quint32 storedCrc = qFromLittleEndian<quint32>(data.data() + data.size() - trailerSize);
    if (crc32(data.data(), data.size() - trailerSize) != storedCrc)
        return refuse(QStringLiteral("corrupt or truncated drawing: checksum mismatch"));

    const quint32 strokeCount = r.le<quint32>();
    // Every count is checked against the bytes left before anything is reserved.
    if (strokeCount > quint64(r.remaining()) / strokeHeaderSize)
        return refuse(QStringLiteral("corrupt drawing: %1 strokes cannot fit in %2 bytes")
                          .arg(strokeCount)
                          .arg(r.remaining()));

    Drawing drawing;
    drawing.strokes.reserve(strokeCount);
    for (quint32 s = 0; s < strokeCount; ++s) {
        if (r.remaining() < strokeHeaderSize)
            return refuse(QStringLiteral("truncated drawing: stroke %1 of %2 is cut off")
                              .arg(s + 1)
                              .arg(strokeCount));
        Stroke stroke;
        const quint8 ink = r.le<quint8>();
        const quint8 pad0 = r.le<quint8>(), pad1 = r.le<quint8>(), pad2 = r.le<quint8>();
        if (ink > quint8(InkType::Eraser) || pad0 || pad1 || pad2)
            return refuse(QStringLiteral("corrupt drawing: stroke %1 has unknown ink %2")
                              .arg(s + 1)
                              .arg(ink));
        stroke.tool.inkType = InkType(ink);
        stroke.tool.color = QColor::fromRgba(r.le<quint32>());
        stroke.tool.width = r.f32();
        if (!(stroke.tool.width >= Tool::minimumWidth && stroke.tool.width <= Tool::maximumWidth))
            return refuse(QStringLiteral("corrupt drawing: stroke %1 has width %2")
                              .arg(s + 1)
                              .arg(stroke.tool.width));
        stroke.startTime = r.le<qint64>();
        const quint32 pointCount = r.le<quint32>();
        if (pointCount == 0 || pointCount > quint64(r.remaining()) / pointSize)
            return refuse(QStringLiteral("corrupt drawing: stroke %1 claims %2 points in %3 bytes")
                              .arg(s + 1)
                              .arg(pointCount)
                              .arg(r.remaining()));
        stroke.points.reserve(pointCount);
        for (quint32 i = 0; i < pointCount; ++i) {
            StrokePoint p;
            p.x = r.f32();
            p.y = r.f32();
            p.pressure = r.f32();
            p.timeOffset = r.le<quint32>();
            if (!(std::abs(p.x) <= maximumCoordinate && std::abs(p.y) <= maximumCoordinate) ||
                !(p.pressure >= 0.0f && p.pressure <= 1.0f))
                return refuse(QStringLiteral("corrupt drawing: stroke %1 has an invalid point %2")
                                  .arg(s + 1)
                                  .arg(i + 1));
            stroke.points.append(p);
        }
        drawing.strokes.append(std::move(stroke));
    }
    if (r.remaining() != 0)
        return refuse(QStringLiteral("corrupt drawing: %1 unexpected bytes after the last stroke")
                          .arg(r.remaining()));
    return drawing;
}

quint32 Drawing::checksum(QByteArrayView bytes)
{
    return crc32(bytes.data(), bytes.size());
}

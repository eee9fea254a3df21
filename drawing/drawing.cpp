#include "drawing.h"

#include <QtEndian>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// 0x89 first, so neither text nor a JPEG (FF D8 FF) can ever start like a drawing.
constexpr std::array<char, 8> magic = {'\x89', 'S', 'K', 'M', 'D', 'R', 'W', '\n'};
constexpr quint16 currentVersion = 2;

// Version 1: magic, version, reserved, stroke count. Version 2 adds the document side.
constexpr qsizetype headerSizeV1 = 8 + 2 + 2 + 4;
constexpr qsizetype headerSize = headerSizeV1 + 4;
constexpr qsizetype strokeHeaderSize = 1 + 3 + 4 + 4 + 8 + 4;
constexpr qsizetype pointSize = 4 + 4 + 4 + 4;
constexpr qsizetype trailerSize = 4;

// Coordinates beyond this are not something a canvas produces; refusing them keeps
// rendering bounds sane.
constexpr float maximumCoordinate = 1.0e6f;

// Writes into a buffer sized in advance: one allocation, no per-value bookkeeping.
class Writer
{
public:
    explicit Writer(qsizetype size) : m_out(size, Qt::Uninitialized), m_pos(m_out.data()) {}

    void raw(const char *data, qsizetype size)
    {
        std::memcpy(m_pos, data, size_t(size));
        m_pos += size;
    }
    template <typename T> void le(T value)
    {
        qToLittleEndian(value, m_pos);
        m_pos += sizeof(T);
    }
    void f32(float value) { le(std::bit_cast<quint32>(value)); }
    qsizetype written() const { return m_pos - m_out.constData(); }
    const char *data() const { return m_out.constData(); }
    QByteArray take()
    {
        Q_ASSERT(written() == m_out.size());
        return std::move(m_out);
    }

private:
    QByteArray m_out;
    char *m_pos;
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
    w.f32(documentSide);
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
    const quint32 crc = Drawing::checksum(QByteArrayView(w.data(), w.written()));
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
    if (data.size() < headerSizeV1 + trailerSize)
        return refuse(QStringLiteral("truncated drawing: %1 bytes, the header alone needs %2")
                          .arg(data.size())
                          .arg(headerSizeV1 + trailerSize));

    Reader r(data.first(data.size() - trailerSize));
    r.le<quint64>(); // magic, checked above
    const quint16 version = r.le<quint16>();
    if (version != 1 && version != currentVersion)
        return refuse(
            QStringLiteral("unsupported drawing format version %1 (this build reads 1 to %2)")
                .arg(version)
                .arg(currentVersion));
    if (version == 2 && data.size() < headerSize + trailerSize)
        return refuse(QStringLiteral("truncated drawing: %1 bytes, the header alone needs %2")
                          .arg(data.size())
                          .arg(headerSize + trailerSize));
    if (r.le<quint16>() != 0)
        return refuse(QStringLiteral("corrupt drawing: reserved header bits are set"));

    // The checksum covers everything before it; a mismatch means truncation or damage.
    const quint32 storedCrc = qFromLittleEndian<quint32>(data.data() + data.size() - trailerSize);
    if (Drawing::checksum(QByteArrayView(data).chopped(trailerSize)) != storedCrc)
        return refuse(QStringLiteral("corrupt or truncated drawing: checksum mismatch"));

    const quint32 strokeCount = r.le<quint32>();
    std::optional<float> side;
    if (version >= 2) {
        side = r.f32();
        if (!(*side >= 1.0f && *side <= maximumCoordinate))
            return refuse(QStringLiteral("corrupt drawing: document side %1").arg(*side));
    }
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
    if (!side) {
        float extent = version1CanvasSide;
        for (const Stroke &stroke : std::as_const(drawing.strokes))
            for (const StrokePoint &p : stroke.points)
                extent = std::max({extent, p.x, p.y});
        side = extent;
    }
    if (*side != documentSide)
        drawing.scale(documentSide / *side);
    return drawing;
}

void Drawing::scale(float factor)
{
    for (Stroke &stroke : strokes) {
        stroke.tool.width =
            std::clamp(stroke.tool.width * factor, Tool::minimumWidth, Tool::maximumWidth);
        for (StrokePoint &p : stroke.points) {
            p.x = std::clamp(p.x * factor, -maximumCoordinate, maximumCoordinate);
            p.y = std::clamp(p.y * factor, -maximumCoordinate, maximumCoordinate);
        }
    }
}

bool Drawing::hasHeader(QByteArrayView data)
{
    return data.size() >= qsizetype(magic.size()) &&
           std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

quint32 Drawing::checksum(QByteArrayView bytes)
{
    // zlib takes at most 4 GiB - 1 per call.
    constexpr qsizetype kPiece = qsizetype(1) << 30;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        const qsizetype n = std::min(kPiece, bytes.size() - at);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.data() + at), uInt(n));
    }
    return quint32(crc);
}

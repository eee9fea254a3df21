#include "drawingfile.h"

#include "picturedecoder.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace DrawingFile {

namespace {

// 0x89 first, so neither text nor a JPEG (FF D8 FF) can ever start like a drawing.
constexpr std::array<char, 8> magic = {'\x89', 'S', 'K', 'M', 'D', 'R', 'W', '\n'};

// Versions 1 and 2: magic, version, reserved, stroke count; version 2 adds the document side.
constexpr qsizetype legacyHeaderSizeV1 = 8 + 2 + 2 + 4;
constexpr qsizetype legacyHeaderSizeV2 = legacyHeaderSizeV1 + 4;
constexpr qsizetype legacyTrailerSize = 4;

constexpr qsizetype strokeHeaderSize = 1 + 3 + 4 + 4 + 8 + 4;
constexpr qsizetype pointSize = 4 + 4 + 4 + 4;
// Document: side, picture length, stroke count.
constexpr qsizetype documentFixedSize = 4 + 4 + 4;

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
    char *at() const { return m_pos; }
    QByteArray take()
    {
        Q_ASSERT(m_pos == m_out.constData() + m_out.size());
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
    QByteArrayView take(qsizetype size)
    {
        const QByteArrayView bytes = m_data.sliced(m_pos, size);
        m_pos += size;
        return bytes;
    }

private:
    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

qsizetype strokeSize(const Stroke &stroke)
{
    return strokeHeaderSize + stroke.points.size() * pointSize;
}

void writeStroke(Writer &w, const Stroke &stroke)
{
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

// One stroke, checked before anything is allocated for its points. `where` names it in a
// refusal ("stroke 3", "the stroke of record 7").
std::optional<Stroke> readStroke(Reader &r, const QString &where, QString *error)
{
    auto refuse = [&](const QString &text) {
        if (error)
            *error = text;
        return std::optional<Stroke>();
    };
    if (r.remaining() < strokeHeaderSize)
        return refuse(QStringLiteral("truncated drawing: %1 is cut off").arg(where));
    Stroke stroke;
    const quint8 ink = r.le<quint8>();
    const quint8 pad0 = r.le<quint8>(), pad1 = r.le<quint8>(), pad2 = r.le<quint8>();
    if (ink > quint8(InkType::Eraser) || pad0 || pad1 || pad2)
        return refuse(QStringLiteral("corrupt drawing: %1 has unknown ink %2").arg(where).arg(ink));
    stroke.tool.inkType = InkType(ink);
    stroke.tool.color = QColor::fromRgba(r.le<quint32>());
    stroke.tool.width = r.f32();
    if (!(stroke.tool.width >= Tool::minimumWidth && stroke.tool.width <= Tool::maximumWidth))
        return refuse(
            QStringLiteral("corrupt drawing: %1 has width %2").arg(where).arg(stroke.tool.width));
    stroke.startTime = r.le<qint64>();
    const quint32 pointCount = r.le<quint32>();
    if (pointCount == 0 || pointCount > quint64(r.remaining()) / pointSize)
        return refuse(QStringLiteral("corrupt drawing: %1 claims %2 points in %3 bytes")
                          .arg(where)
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
            return refuse(QStringLiteral("corrupt drawing: %1 has an invalid point %2")
                              .arg(where)
                              .arg(i + 1));
        stroke.points.append(p);
    }
    return stroke;
}

// A picture's bytes as stored: checked for its kind and size now, decoded at the end (only
// the picture the drawing ends with is).
std::optional<DrawingPicture> readPicture(QByteArrayView bytes, const QString &where,
                                          QString *error)
{
    if (bytes.size() > DrawingPicture::maximumBytes ||
        !pictureFormat(QByteArray::fromRawData(bytes.data(), bytes.size()))) {
        if (error)
            *error = QStringLiteral("corrupt drawing: %1 holds %2 bytes that are not a JPEG or "
                                    "PNG picture of at most %3 bytes")
                         .arg(where)
                         .arg(bytes.size())
                         .arg(DrawingPicture::maximumBytes);
        return std::nullopt;
    }
    return DrawingPicture::undecoded(bytes.toByteArray());
}

std::optional<Contents> readLegacy(QByteArrayView data, quint16 version, QString *error)
{
    auto refuse = [&](const QString &text) {
        if (error)
            *error = text;
        return std::optional<Contents>();
    };
    const qsizetype headerSize = version == 1 ? legacyHeaderSizeV1 : legacyHeaderSizeV2;
    if (data.size() < headerSize + legacyTrailerSize)
        return refuse(QStringLiteral("truncated drawing: %1 bytes, the header alone needs %2")
                          .arg(data.size())
                          .arg(headerSize + legacyTrailerSize));
    // The checksum covers everything before it; a mismatch means truncation or damage.
    const quint32 storedCrc =
        qFromLittleEndian<quint32>(data.data() + data.size() - legacyTrailerSize);
    if (Drawing::checksum(data.chopped(legacyTrailerSize)) != storedCrc)
        return refuse(QStringLiteral("corrupt or truncated drawing: checksum mismatch"));

    Reader r(data.first(data.size() - legacyTrailerSize));
    r.take(12); // magic, version and reserved, checked by the caller
    const quint32 strokeCount = r.le<quint32>();
    std::optional<float> side;
    if (version >= 2) {
        side = r.f32();
        if (!(*side >= 1.0f && *side <= maximumCoordinate))
            return refuse(QStringLiteral("corrupt drawing: document side %1").arg(*side));
    }
    if (strokeCount > quint64(r.remaining()) / strokeHeaderSize)
        return refuse(QStringLiteral("corrupt drawing: %1 strokes cannot fit in %2 bytes")
                          .arg(strokeCount)
                          .arg(r.remaining()));
    Contents contents;
    contents.version = version;
    contents.validLength = data.size();
    contents.drawing.strokes.reserve(strokeCount);
    for (quint32 s = 0; s < strokeCount; ++s) {
        std::optional<Stroke> stroke =
            readStroke(r, QStringLiteral("stroke %1 of %2").arg(s + 1).arg(strokeCount), error);
        if (!stroke)
            return std::nullopt;
        contents.drawing.strokes.append(std::move(*stroke));
    }
    if (r.remaining() != 0)
        return refuse(QStringLiteral("corrupt drawing: %1 unexpected bytes after the last stroke")
                          .arg(r.remaining()));
    if (!side) {
        float extent = Drawing::version1CanvasSide;
        for (const Stroke &stroke : std::as_const(contents.drawing.strokes))
            for (const StrokePoint &p : stroke.points)
                extent = std::max({extent, p.x, p.y});
        side = extent;
    }
    if (*side != Drawing::documentSide)
        contents.drawing.scale(Drawing::documentSide / *side);
    return contents;
}

// Applies one whole, checked record to `drawing`.
bool applyRecord(RecordType type, QByteArrayView payload, int number, Drawing &drawing, float &side,
                 QString *error)
{
    auto refuse = [&](const QString &text) {
        if (error)
            *error = text;
        return false;
    };
    const QString where = QStringLiteral("record %1").arg(number);
    Reader r(payload);
    switch (type) {
    case RecordType::Document: {
        if (r.remaining() < documentFixedSize)
            return refuse(QStringLiteral("corrupt drawing: %1 is too short").arg(where));
        const float documentSide = r.f32();
        if (!(documentSide >= 1.0f && documentSide <= maximumCoordinate))
            return refuse(QStringLiteral("corrupt drawing: document side %1").arg(documentSide));
        const quint32 pictureLength = r.le<quint32>();
        if (pictureLength > quint64(r.remaining()) - 4)
            return refuse(QStringLiteral("corrupt drawing: %1 claims a picture of %2 bytes")
                              .arg(where)
                              .arg(pictureLength));
        Drawing next;
        if (pictureLength > 0) {
            next.picture = readPicture(r.take(pictureLength), where, error);
            if (!next.picture)
                return false;
        }
        const quint32 strokeCount = r.le<quint32>();
        if (strokeCount > quint64(r.remaining()) / strokeHeaderSize)
            return refuse(QStringLiteral("corrupt drawing: %1 strokes cannot fit in %2 bytes")
                              .arg(strokeCount)
                              .arg(r.remaining()));
        next.strokes.reserve(strokeCount);
        for (quint32 s = 0; s < strokeCount; ++s) {
            std::optional<Stroke> stroke = readStroke(
                r, QStringLiteral("stroke %1 of %2 in %3").arg(s + 1).arg(strokeCount).arg(where),
                error);
            if (!stroke)
                return false;
            next.strokes.append(std::move(*stroke));
        }
        if (documentSide != Drawing::documentSide)
            next.scale(Drawing::documentSide / documentSide);
        drawing = std::move(next);
        side = documentSide;
        break;
    }
    case RecordType::AddStroke: {
        std::optional<Stroke> stroke =
            readStroke(r, QStringLiteral("the stroke of ") + where, error);
        if (!stroke)
            return false;
        if (side != Drawing::documentSide) {
            Drawing one{{std::move(*stroke)}, std::nullopt};
            one.scale(Drawing::documentSide / side);
            stroke = one.strokes.first();
        }
        drawing.strokes.append(std::move(*stroke));
        break;
    }
    case RecordType::RemoveLastStroke:
        if (drawing.strokes.isEmpty())
            return refuse(
                QStringLiteral("corrupt drawing: %1 takes back a stroke that is not there")
                    .arg(where));
        drawing.strokes.removeLast();
        break;
    case RecordType::Clear:
        drawing = Drawing();
        break;
    case RecordType::SetPicture:
        if (payload.isEmpty()) {
            drawing.picture.reset();
        } else {
            drawing.picture = readPicture(payload, where, error);
            if (!drawing.picture)
                return false;
            r.take(payload.size());
        }
        break;
    }
    if (r.remaining() != 0)
        return refuse(QStringLiteral("corrupt drawing: %1 has %2 unexpected bytes")
                          .arg(where)
                          .arg(r.remaining()));
    return true;
}

std::optional<Contents> readJournal(QByteArrayView data, QString *error)
{
    auto refuse = [&](const QString &text) {
        if (error)
            *error = text;
        return std::optional<Contents>();
    };
    Contents contents;
    // Records before the first Document use the document's own side.
    float side = Drawing::documentSide;
    qsizetype at = headerSize;
    int number = 0;
    while (at < data.size()) {
        ++number;
        const qsizetype left = data.size() - at;
        // A record cut off at the end is a change that was being appended; only the first
        // record (written whole, atomically) must be there.
        const auto cutOff = [&](const QString &what) {
            if (number == 1)
                return false;
            contents.dropped = QStringLiteral("the last change in the file is %1 (%2 bytes); "
                                              "it was dropped and everything before it kept")
                                   .arg(what)
                                   .arg(left);
            return true;
        };
        if (left < recordOverhead - 4) {
            if (cutOff(QStringLiteral("cut off")))
                break;
            return refuse(QStringLiteral("truncated drawing: %1 bytes").arg(data.size()));
        }
        const auto type = RecordType(quint8(data[at]));
        const quint32 length = qFromLittleEndian<quint32>(data.data() + at + 4);
        if (quint64(length) + recordOverhead > quint64(left)) {
            if (cutOff(QStringLiteral("cut off")))
                break;
            return refuse(QStringLiteral("truncated drawing: its first record is cut off"));
        }
        const qsizetype checked = 8 + qsizetype(length);
        const quint32 storedCrc = qFromLittleEndian<quint32>(data.data() + at + checked);
        if (Drawing::checksum(data.sliced(at, checked)) != storedCrc) {
            if (at + checked + 4 == data.size() &&
                cutOff(QStringLiteral("damaged (checksum mismatch)")))
                break;
            return refuse(QStringLiteral("corrupt or truncated drawing: checksum mismatch in "
                                         "record %1")
                              .arg(number));
        }
        if (data[at + 1] || data[at + 2] || data[at + 3])
            return refuse(
                QStringLiteral("corrupt drawing: record %1 has reserved bits set").arg(number));
        if (quint8(type) < quint8(RecordType::Document) ||
            quint8(type) > quint8(RecordType::SetPicture))
            return refuse(QStringLiteral("unsupported drawing record type %1 (record %2)")
                              .arg(quint8(type))
                              .arg(number));
        if (number == 1 && type != RecordType::Document)
            return refuse(QStringLiteral("corrupt drawing: it does not begin with the whole "
                                         "drawing"));
        if (!applyRecord(type, data.sliced(at + 8, length), number, contents.drawing, side, error))
            return std::nullopt;
        if (number == 1)
            contents.firstRecordLength = checked + 4;
        at += checked + 4;
    }
    if (number == 0)
        return refuse(
            QStringLiteral("truncated drawing: %1 bytes, no drawing in them").arg(data.size()));
    contents.validLength = at;
    return contents;
}

} // namespace

std::optional<Contents> read(QByteArrayView data, QString *error)
{
    auto refuse = [&](const QString &text) {
        if (error)
            *error = text;
        return std::optional<Contents>();
    };
    if (!Drawing::hasHeader(data))
        return refuse(QStringLiteral("not a Sketchmind drawing (no drawing header)"));
    if (data.size() < headerSize)
        return refuse(QStringLiteral("truncated drawing: %1 bytes, the header alone needs %2")
                          .arg(data.size())
                          .arg(headerSize));
    const quint16 version = qFromLittleEndian<quint16>(data.data() + 8);
    if (version < 1 || version > currentVersion)
        return refuse(
            QStringLiteral("unsupported drawing format version %1 (this build reads 1 to %2)")
                .arg(version)
                .arg(currentVersion));
    if (qFromLittleEndian<quint16>(data.data() + 10) != 0)
        return refuse(QStringLiteral("corrupt drawing: reserved header bits are set"));
    std::optional<Contents> contents =
        version < 3 ? readLegacy(data, version, error) : readJournal(data, error);
    if (!contents)
        return std::nullopt;
    contents->version = version;
    // Only the picture the drawing ends with is decoded.
    if (contents->drawing.picture) {
        QString reason;
        contents->drawing.picture =
            DrawingPicture::fromBytes(contents->drawing.picture->bytes(), &reason);
        if (!contents->drawing.picture)
            return refuse(QStringLiteral("corrupt drawing: its picture cannot be used: ") + reason);
    }
    return contents;
}

QByteArray header()
{
    Writer w(headerSize);
    w.raw(magic.data(), magic.size());
    w.le<quint16>(currentVersion);
    w.le<quint16>(0);
    return w.take();
}

namespace {

qsizetype documentPayloadSize(const Drawing &drawing)
{
    qsizetype size = documentFixedSize + (drawing.picture ? drawing.picture->bytes().size() : 0);
    for (const Stroke &stroke : drawing.strokes)
        size += strokeSize(stroke);
    return size;
}

// Type, reserved bytes and length; the payload follows, then finish() adds the checksum.
void beginRecord(Writer &w, RecordType type, qsizetype payload)
{
    w.le<quint8>(quint8(type));
    w.raw("\0\0\0", 3);
    w.le<quint32>(quint32(payload));
}

void finishRecord(Writer &w, const char *recordStart)
{
    w.le<quint32>(Drawing::checksum(QByteArrayView(recordStart, w.at() - recordStart)));
}

} // namespace

qsizetype documentRecordSize(const Drawing &drawing)
{
    return recordOverhead + documentPayloadSize(drawing);
}

QByteArray documentRecord(const Drawing &drawing)
{
    const qsizetype payload = documentPayloadSize(drawing);
    Writer w(recordOverhead + payload);
    const char *start = w.at();
    beginRecord(w, RecordType::Document, payload);
    w.f32(Drawing::documentSide);
    if (drawing.picture) {
        w.le<quint32>(quint32(drawing.picture->bytes().size()));
        w.raw(drawing.picture->bytes().constData(), drawing.picture->bytes().size());
    } else {
        w.le<quint32>(0);
    }
    w.le<quint32>(quint32(drawing.strokes.size()));
    for (const Stroke &stroke : drawing.strokes)
        writeStroke(w, stroke);
    finishRecord(w, start);
    return w.take();
}

qsizetype changeRecordSize(const DrawingChange &change)
{
    switch (change.kind) {
    case DrawingChange::Kind::AddStroke:
        return recordOverhead + strokeSize(change.stroke);
    case DrawingChange::Kind::RemoveLastStroke:
    case DrawingChange::Kind::Clear:
        return recordOverhead;
    case DrawingChange::Kind::SetPicture:
        return recordOverhead + (change.picture ? change.picture->bytes().size() : 0);
    case DrawingChange::Kind::Replace:
        return documentRecordSize(change.drawing);
    }
    return recordOverhead;
}

QByteArray changeRecord(const DrawingChange &change)
{
    if (change.kind == DrawingChange::Kind::Replace)
        return documentRecord(change.drawing);
    const qsizetype size = changeRecordSize(change);
    Writer w(size);
    const char *start = w.at();
    switch (change.kind) {
    case DrawingChange::Kind::AddStroke:
        beginRecord(w, RecordType::AddStroke, size - recordOverhead);
        writeStroke(w, change.stroke);
        break;
    case DrawingChange::Kind::RemoveLastStroke:
        beginRecord(w, RecordType::RemoveLastStroke, 0);
        break;
    case DrawingChange::Kind::Clear:
        beginRecord(w, RecordType::Clear, 0);
        break;
    case DrawingChange::Kind::SetPicture:
        beginRecord(w, RecordType::SetPicture, size - recordOverhead);
        if (change.picture)
            w.raw(change.picture->bytes().constData(), change.picture->bytes().size());
        break;
    case DrawingChange::Kind::Replace:
        break;
    }
    finishRecord(w, start);
    return w.take();
}

} // namespace DrawingFile

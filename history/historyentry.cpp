/*
 * Serializes a HistoryEntry into one self-checking byte string and parses such bytes back
 * strictly. encode appends the magic, the version and the fixed-width big-endian fields through
 * put, then each length-prefixed variable part, and last a CRC-32 of everything written before it.
 * decode first checks the size bounds, the magic and the checksum over the whole body. Reader then
 * walks the fields in the order encode wrote them, so every length is checked against what remains
 * and leftover bytes are refused.
 */
#include "historyentry.h"

#include <QStringDecoder>
#include <QtEndian>

#include <zlib.h>

#include <bit>
#include <cmath>

namespace {

constexpr char magic[4] = {'S', 'M', 'H', 'E'};
constexpr quint16 version = 1;
// magic, version, sequence, time, seed, strength, prompt length, picture length
constexpr qsizetype fixedBytes = 4 + 2 + 8 + 8 + 8 + 8 + 4 + 4;
// With the 46 fixed bytes, the smallest file that passes the size checks is 50 bytes: an entry
// with an empty prompt and an empty picture, which decode still refuses for having no picture.
constexpr qsizetype trailerBytes = 4;

quint32 crc32Of(QByteArrayView bytes)
{
    uLong crc = crc32(0, nullptr, 0);
    const auto *data = reinterpret_cast<const Bytef *>(bytes.data());
    qsizetype left = bytes.size();
    while (left > 0) {
        // zlib's crc32 takes its length as uInt, so a larger view is fed in pieces of at most 2^30
        // bytes, each continuing from the running crc.
        const uInt chunk = uInt(std::min<qsizetype>(left, 1 << 30));
        crc = crc32(crc, data, chunk);
        data += chunk;
        left -= chunk;
    }
    return quint32(crc);
}

template <typename T> void put(QByteArray &out, T value)
{
    char buffer[sizeof(T)];
    qToBigEndian(value, buffer);
    out.append(buffer, sizeof(T));
}

// Reads forward through a view; every read checks what is left first.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    template <typename T> bool read(T &value)
    {
        // Compares against what is left rather than adding to m_at, so a huge size cannot overflow
        // the sum.
        if (m_bytes.size() - m_at < qsizetype(sizeof(T)))
            return false;
        value = qFromBigEndian<T>(m_bytes.data() + m_at);
        m_at += sizeof(T);
        return true;
    }
    bool take(qsizetype count, QByteArrayView &out)
    {
        if (count < 0 || m_bytes.size() - m_at < count)
            return false;
        out = m_bytes.sliced(m_at, count);
        m_at += count;
        return true;
    }
    qsizetype position() const { return m_at; }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

std::optional<HistoryEntry> refuse(QString *error, const char *reason)
{
    if (error)
        *error = QString::fromLatin1(reason);
    return std::nullopt;
}

} // namespace

QString HistoryEntry::idForSequence(quint64 sequence)
{
    // Zero-padded lower-case hex: sequence 255 gives "00000000000000ff", so ids sort by name in
    // sequence order and pass isValidId.
    return QStringLiteral("%1").arg(sequence, 16, 16, QLatin1Char('0'));
}

bool HistoryEntry::isValidId(const QString &id)
{
    if (id.size() != 16)
        return false;
    for (const QChar c : id) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

qsizetype HistoryFile::maxFileSize()
{
    // With the present limits: 46 + 1048576 + 67108864 + 4 = 68157490 bytes.
    return fixedBytes + maxPromptBytes + maxPictureBytes + trailerBytes;
}

QByteArray HistoryFile::encode(const HistoryEntry &entry)
{
    const QByteArray prompt = entry.prompt.toUtf8();
    QByteArray out;
    out.reserve(fixedBytes + prompt.size() + entry.picture.size() + trailerBytes);
    out.append(magic, sizeof magic);
    put<quint16>(out, version);
    put<quint64>(out, entry.sequence);
    put<qint64>(out, entry.timeMs);
    put<qint64>(out, entry.seed);
    // The double is stored as its bit pattern, so decode gets back exactly the same value.
    put<quint64>(out, std::bit_cast<quint64>(entry.strength));
    put<quint32>(out, quint32(prompt.size()));
    out.append(prompt);
    put<quint32>(out, quint32(entry.picture.size()));
    out.append(entry.picture);
    put<quint32>(out, crc32Of(out));
    return out;
}

std::optional<HistoryEntry> HistoryFile::decode(QByteArrayView bytes, QString *error)
{
    // The cheap size and magic checks come first, so an oversized or foreign file is refused
    // before any checksum work.
    if (bytes.size() > maxFileSize())
        return refuse(error, "file too large");
    if (bytes.size() < fixedBytes + trailerBytes)
        return refuse(error, "file too short");
    if (QByteArrayView(bytes.data(), 4) != QByteArrayView(magic, 4))
        return refuse(error, "not a history entry");
    const QByteArrayView body = bytes.first(bytes.size() - trailerBytes);
    // The trailer sits right after body. The CRC covers the magic and the version too, so any
    // changed byte before the trailer shows up here.
    if (qFromBigEndian<quint32>(bytes.data() + body.size()) != crc32Of(body))
        return refuse(error, "checksum mismatch");

    Reader reader(body);
    QByteArrayView skipped;
    // These two reads cannot fail: the file is already known to hold at least 50 bytes, and the
    // magic was checked above.
    reader.take(4, skipped);
    quint16 fileVersion = 0;
    reader.read(fileVersion);
    if (fileVersion != version)
        return refuse(error, "unknown format version");

    HistoryEntry entry;
    quint64 strengthBits = 0;
    quint32 promptSize = 0;
    quint32 pictureSize = 0;
    QByteArrayView prompt;
    QByteArrayView picture;
    if (!reader.read(entry.sequence) || !reader.read(entry.timeMs) || !reader.read(entry.seed) ||
        !reader.read(strengthBits) || !reader.read(promptSize))
        return refuse(error, "truncated");
    // Each length is checked against its maximum before take, so a corrupt length is reported as
    // too long rather than as truncation.
    if (promptSize > maxPromptBytes)
        return refuse(error, "description too long");
    if (!reader.take(promptSize, prompt) || !reader.read(pictureSize))
        return refuse(error, "truncated");
    if (pictureSize > maxPictureBytes)
        return refuse(error, "picture too large");
    if (!reader.take(pictureSize, picture))
        return refuse(error, "truncated");
    if (reader.position() != body.size())
        return refuse(error, "trailing bytes");

    entry.strength = std::bit_cast<double>(strengthBits);
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(entry.strength >= 0.0 && entry.strength <= 1.0))
        return refuse(error, "balance out of range");
    if (picture.isEmpty())
        return refuse(error, "no picture");

    // Stateless means a multi-byte sequence cut off at the end counts as an error instead of being
    // held for a later call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    entry.prompt = utf8.decode(prompt);
    if (utf8.hasError())
        return refuse(error, "description is not UTF-8");
    entry.picture = picture.toByteArray();
    return entry;
}

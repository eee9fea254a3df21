#include "records.h"

#include "genericvalue.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

using nlohmann::json;

QString jpegDataUrl(const QByteArray &jpeg)
{
    static const QLatin1String prefix("data:image/jpeg;base64,");
    const QByteArray base64 = jpeg.toBase64(QByteArray::Base64Encoding);
    QString url;
    url.reserve(prefix.size() + base64.size());
    url += prefix;
    url += QLatin1String(base64);
    return url;
}

json toJson(const LcmInput &input)
{
    json object = json::object();
    object["prompt"] = input.prompt.toStdString();
    object["image_url"] =
        (input.imageJpeg.isEmpty() ? input.imageUrl : jpegDataUrl(input.imageJpeg)).toStdString();
    object["seed"] = input.seed;
    object["sync_mode"] = input.syncMode;
    object["strength"] = input.strength;
    return object;
}

namespace {

// Printable ASCII that JSON strings carry unescaped: what a base64 data URL is made of.
bool isPlainJsonText(QByteArrayView text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard padded base64 of `bytes` at `out`, which has room for 4 * ceil(size / 3) chars.
// Two characters per table look-up: twice as fast as QByteArray::toBase64() on a sketch.
template <typename Char> void writeBase64(QByteArrayView bytes, Char *out)
{
    static const auto pairs = [] {
        std::array<std::array<Char, 2>, 4096> table{};
        for (int i = 0; i < 4096; ++i)
            table[i] = {Char(kBase64Alphabet[i >> 6]), Char(kBase64Alphabet[i & 63])};
        return table;
    }();
    const auto *in = reinterpret_cast<const uchar *>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        const quint32 v = quint32(in[i]) << 16 | quint32(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, pairs[v >> 12].data(), 2 * sizeof(Char));
        std::memcpy(out + 2, pairs[v & 0xfff].data(), 2 * sizeof(Char));
    }
    if (const qsizetype rest = size - i; rest > 0) {
        const quint32 v = quint32(in[i]) << 16 | (rest == 2 ? quint32(in[i + 1]) << 8 : 0);
        out[0] = Char(kBase64Alphabet[v >> 18]);
        out[1] = Char(kBase64Alphabet[(v >> 12) & 63]);
        out[2] = Char(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out[3] = Char('=');
    }
}

// The two forms of a request frame's text: UTF-8 bytes, or the UTF-16 that QWebSocket sends
// a text frame from.
void appendAscii(QByteArray &to, QByteArrayView ascii)
{
    to.append(ascii);
}
void appendAscii(QString &to, QByteArrayView ascii)
{
    to.append(QLatin1StringView(ascii));
}
void appendUtf8(QByteArray &to, const std::string &text)
{
    to.append(text.data(), qsizetype(text.size()));
}
void appendUtf8(QString &to, const std::string &text)
{
    to.append(QString::fromUtf8(text.data(), qsizetype(text.size())));
}
char *characters(QByteArray &text)
{
    return text.data();
}
char16_t *characters(QString &text)
{
    return reinterpret_cast<char16_t *>(text.data());
}

template <typename Text> Text writeRequest(const LcmInput &input)
{
    static constexpr QByteArrayView jpegPrefix("data:image/jpeg;base64,");
    // QString always converts to valid UTF-8 (lone surrogates become U+FFFD), so dump()
    // cannot throw here; non-finite strengths would print as null, which the app never sets.
    const QByteArray url = input.imageJpeg.isEmpty() ? input.imageUrl.toUtf8() : QByteArray();
    Text frame;
    if (!isPlainJsonText(url)) {
        appendUtf8(frame, toJson(input).dump());
        return frame;
    }
    // The data URL is nearly all of the frame and needs no escaping, so it is written
    // straight into the frame instead of going through the JSON writer; the text is that
    // of toJson(input).dump(), keys in its (sorted) order.
    const qsizetype base64Size = (input.imageJpeg.size() + 2) / 3 * 4;
    const std::string prompt = json(input.prompt.toStdString()).dump();
    const std::string seed = json(input.seed).dump();
    const std::string strength = json(input.strength).dump();
    frame.reserve(url.size() + jpegPrefix.size() + base64Size +
                  qsizetype(prompt.size() + seed.size() + strength.size()) + 80);
    appendAscii(frame, "{\"image_url\":\"");
    if (input.imageJpeg.isEmpty()) {
        appendAscii(frame, url);
    } else {
        appendAscii(frame, jpegPrefix);
        const qsizetype at = frame.size();
        frame.resize(at + base64Size);
        writeBase64(input.imageJpeg, characters(frame) + at);
    }
    appendAscii(frame, "\",\"prompt\":");
    appendUtf8(frame, prompt);
    appendAscii(frame, ",\"seed\":");
    appendAscii(frame, QByteArrayView(seed.data(), qsizetype(seed.size())));
    appendAscii(frame, ",\"strength\":");
    appendAscii(frame, QByteArrayView(strength.data(), qsizetype(strength.size())));
    appendAscii(frame, ",\"sync_mode\":");
    appendAscii(frame, input.syncMode ? "true}" : "false}");
    return frame;
}

} // namespace

QByteArray encodeJson(const LcmInput &input)
{
    return writeRequest<QByteArray>(input);
}

QString encodeJsonText(const LcmInput &input)
{
    return writeRequest<QString>(input);
}

namespace {

// Long base64 "data:" URLs in JSON text are decoded straight from the frame into bytes and
// the rest is parsed with a short stand-in: "\u0000inline:<index>". Shorter strings go
// through the parser as they are.
constexpr qsizetype kMinInlineChars = 256;
constexpr qsizetype kMaxHeaderChars = 256;
constexpr char kInlineTag[] = "\0inline:"; // as the parser decodes the stand-in

struct InlineData
{
    QString header; // "data:image/jpeg;base64,"
    QByteArray bytes;
};

// Four tables, one per place in a group of four characters, each holding the character's
// six bits already shifted to that place; a character outside the alphabet sets bits above
// the 24 a group carries, so one test after the OR checks all four.
struct Base64Tables
{
    static constexpr quint32 invalid = 0xFF000000u;
    std::array<std::array<quint32, 256>, 4> shifted{};

    constexpr Base64Tables()
    {
        for (auto &table : shifted)
            table.fill(invalid);
        for (quint32 value = 0; value < 64; ++value) {
            const auto c = uchar(kBase64Alphabet[value]);
            for (int place = 0; place < 4; ++place)
                shifted[place][c] = value << (18 - 6 * place);
        }
    }
};

constexpr Base64Tables kBase64Tables;

// The 24 bits of one group, or a value with Base64Tables::invalid bits set. UTF-16 units
// above 0xFF are never base64.
template <typename Char> quint32 base64Group(const Char *in)
{
    const auto &t = kBase64Tables.shifted;
    if constexpr (sizeof(Char) > 1) {
        if ((in[0] | in[1] | in[2] | in[3]) > 0xFF)
            return Base64Tables::invalid;
    }
    return t[0][uchar(in[0])] | t[1][uchar(in[1])] | t[2][uchar(in[2])] | t[3][uchar(in[3])];
}

// Whole groups of four characters into three bytes each. The check is one OR per group and
// one test at the end: a group with a stray character writes garbage that is then dropped.
bool decodeGroups(const uchar *in, qsizetype groups, uchar *out)
{
    const auto &t = kBase64Tables.shifted;
    quint32 seen = 0;
    for (qsizetype g = 0; g < groups; ++g, in += 4, out += 3) {
        const quint32 bits = t[0][in[0]] | t[1][in[1]] | t[2][in[2]] | t[3][in[3]];
        seen |= bits;
        out[0] = uchar(bits >> 16);
        out[1] = uchar(bits >> 8);
        out[2] = uchar(bits);
    }
    return !(seen & Base64Tables::invalid);
}

// UTF-16 to bytes, eight units at a time where SSE2 is there (always on x86-64). A unit
// above 0xFF becomes 0x00 or 0xFF, neither of which is base64.
void narrow(const char16_t *in, qsizetype size, uchar *out)
{
    qsizetype i = 0;
#ifdef __SSE2__
    for (; i + 16 <= size; i += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(low, high));
    }
#endif
    for (; i < size; ++i)
        out[i] = in[i] > 0xFF ? 0 : uchar(in[i]);
}

// Standard base64 with padding, straight from the text into the bytes: whole groups
// through the tables into a buffer sized once (text in UTF-16 is narrowed a few kilobytes
// at a time on the way). Nothing on any character outside the alphabet, a length that is
// not a multiple of four or padding anywhere but at the end. About 3 GB/s of text.
template <typename Char> std::optional<QByteArray> decodeBase64(const Char *in, qsizetype size)
{
    if (size == 0)
        return QByteArray();
    if (size % 4 != 0)
        return std::nullopt;
    const int padding = in[size - 1] == Char('=') ? (in[size - 2] == Char('=') ? 2 : 1) : 0;
    QByteArray bytes(size / 4 * 3 - padding, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(bytes.data());
    const qsizetype body = size - 4; // all but the group that may carry padding
    if constexpr (sizeof(Char) == 1) {
        if (!decodeGroups(reinterpret_cast<const uchar *>(in), body / 4, out))
            return std::nullopt;
    } else {
        constexpr qsizetype chunk = 4096;
        uchar narrowed[chunk];
        for (qsizetype at = 0; at < body; at += chunk) {
            const qsizetype n = std::min(chunk, body - at);
            narrow(in + at, n, narrowed);
            if (!decodeGroups(narrowed, n / 4, out + at / 4 * 3))
                return std::nullopt;
        }
    }
    in += body;
    out += body / 4 * 3;
    const Char tail[4] = {in[0], in[1], padding == 2 ? Char('A') : in[2],
                          padding ? Char('A') : in[3]};
    const quint32 bits = base64Group(tail);
    if (bits & Base64Tables::invalid)
        return std::nullopt;
    out[0] = uchar(bits >> 16);
    if (padding < 2)
        out[1] = uchar(bits >> 8);
    if (padding < 1)
        out[2] = uchar(bits);
    return bytes;
}

// The length standard padded base64 decodes to, or -1 when it is not that: the checks of
// decodeBase64 without writing anything.
qsizetype checkedBase64Size(const uchar *in, qsizetype size)
{
    if (size == 0)
        return 0;
    if (size % 4 != 0)
        return -1;
    const auto &t = kBase64Tables.shifted;
    quint32 seen = 0;
    const uchar *const last = in + size - 4;
    for (const uchar *p = in; p != last; p += 4)
        seen |= t[0][p[0]] | t[1][p[1]] | t[2][p[2]] | t[3][p[3]];
    const int padding = last[3] == '=' ? (last[2] == '=' ? 2 : 1) : 0;
    const uchar tail[4] = {last[0], last[1], padding == 2 ? uchar('A') : last[2],
                           padding ? uchar('A') : last[3]};
    seen |= base64Group(tail);
    return (seen & Base64Tables::invalid) ? -1 : size / 4 * 3 - padding;
}

// Decodes base64 that checkedBase64Size accepted. `out` may be `in` itself: each group is
// read before its three bytes are written, and the writing trails the reading.
void decodeCheckedBase64(const uchar *in, qsizetype size, uchar *out)
{
    if (size == 0)
        return;
    const qsizetype body = size - 4;
    decodeGroups(in, body / 4, out);
    in += body;
    out += body / 4 * 3;
    const int padding = in[3] == '=' ? (in[2] == '=' ? 2 : 1) : 0;
    const uchar tail[4] = {in[0], in[1], padding == 2 ? uchar('A') : in[2],
                           padding ? uchar('A') : in[3]};
    const quint32 bits = base64Group(tail);
    out[0] = uchar(bits >> 16);
    if (padding < 2)
        out[1] = uchar(bits >> 8);
    if (padding < 1)
        out[2] = uchar(bits);
}

// The same for base64 in a JSON string that escapes "/" as "\/" (JSON allows it): the
// escapes are dropped group by group on the way.
template <typename Char>
std::optional<QByteArray> decodeEscapedBase64(const Char *begin, const Char *end)
{
    QByteArray bytes((end - begin) / 4 * 3, Qt::Uninitialized); // at least enough
    auto *const first = reinterpret_cast<uchar *>(bytes.data());
    uchar *out = first;
    Char group[4];
    int count = 0;
    int padding = 0;
    for (const Char *p = begin; p != end; ++p) {
        Char c = *p;
        if (c == Char('\\')) {
            if (++p == end || *p != Char('/'))
                return std::nullopt;
            c = Char('/');
        }
        if (c == Char('=')) {
            if (count < 2)
                return std::nullopt;
            ++padding;
            c = Char('A'); // zero bits
        } else if (padding > 0) {
            return std::nullopt;
        }
        group[count++] = c;
        if (count < 4)
            continue;
        const quint32 bits = base64Group(group);
        if (bits & Base64Tables::invalid)
            return std::nullopt;
        *out++ = uchar(bits >> 16);
        if (padding < 2)
            *out++ = uchar(bits >> 8);
        if (padding < 1)
            *out++ = uchar(bits);
        count = 0;
        if (padding > 0 && p + 1 != end)
            return std::nullopt;
    }
    if (count != 0)
        return std::nullopt;
    bytes.truncate(out - first);
    return bytes;
}

// Where the next '"' at or after `from` is, or size when there is none. Qt's and the C
// library's searches both go many characters at a time.
qsizetype findQuote(const char16_t *text, qsizetype from, qsizetype size)
{
    const qsizetype at = QStringView(text + from, size - from).indexOf(u'"');
    return at < 0 ? size : from + at;
}
qsizetype findQuote(const char *text, qsizetype from, qsizetype size)
{
    const void *at = std::memchr(text + from, '"', std::size_t(size - from));
    return at ? static_cast<const char *>(at) - text : size;
}
bool hasBackslash(const char16_t *begin, const char16_t *end)
{
    return QStringView(begin, end).contains(u'\\');
}
bool hasBackslash(const char *begin, const char *end)
{
    return std::memchr(begin, '\\', std::size_t(end - begin)) != nullptr;
}

// The header of a base64 "data:" URL ("data:<type>;base64,") and where its payload starts,
// or nothing. A JSON-escaped "\/" in the header counts as "/".
template <typename Char>
std::optional<std::pair<QString, const Char *>>
base64DataUrlHeader(const Char *begin, const Char *end, bool jsonEscapes)
{
    QString header;
    for (const Char *p = begin; p != end && p - begin < kMaxHeaderChars; ++p) {
        char16_t c = char16_t(static_cast<std::make_unsigned_t<Char>>(*p));
        if (jsonEscapes && c == '\\') {
            if (++p == end || *p != '/')
                return std::nullopt;
            c = '/';
        }
        if (c >= 0x80)
            return std::nullopt;
        header.append(QChar(c));
        if (c == ',') {
            if (!header.startsWith(QLatin1String("data:"), Qt::CaseInsensitive) ||
                !header.endsWith(QLatin1String(";base64,"), Qt::CaseInsensitive))
                return std::nullopt;
            return std::make_pair(header, p + 1);
        }
    }
    return std::nullopt;
}

// The payload of a base64 data URL in a JSON string, decoded; the escapes JSON allows are
// looked for only when the plain decode fails.
template <typename Char>
std::optional<QByteArray> decodeJsonBase64(const Char *begin, const Char *end)
{
    if (auto bytes = decodeBase64(begin, end - begin))
        return bytes;
    if (!hasBackslash(begin, end))
        return std::nullopt;
    return decodeEscapedBase64(begin, end);
}

void appendText(QByteArray &out, const char *begin, const char *end)
{
    out.append(begin, end - begin);
}

void appendText(QByteArray &out, const char16_t *begin, const char16_t *end)
{
    out.append(QStringView(begin, end - begin).toUtf8());
}

// The frame's JSON with every long base64 "data:" URL string swapped for its stand-in, or
// nothing when there is none. Strings are skipped whole (a quote after an odd run of
// backslashes is escaped), so a quote inside one never misleads; the parser checks
// everything that is left.
template <typename Char>
std::optional<QByteArray> takeInlineData(const Char *text, qsizetype size,
                                         std::vector<InlineData> &inlined)
{
    QByteArray json;
    qsizetype copied = 0;
    qsizetype i = findQuote(text, 0, size);
    while (i < size) {
        qsizetype end = i + 1;
        for (;;) {
            end = findQuote(text, end, size);
            if (end >= size)
                break;
            qsizetype run = end;
            while (text[run - 1] == Char('\\'))
                --run; // stops at the opening quote at the latest
            if ((end - run) % 2 == 0)
                break;
            ++end;
        }
        if (end >= size)
            break; // unterminated: the parser says so
        const Char *first = text + i + 1;
        const Char *last = text + end;
        if (last - first >= kMinInlineChars) {
            if (const auto header = base64DataUrlHeader(first, last, true)) {
                if (auto bytes = decodeJsonBase64(header->second, last)) {
                    appendText(json, text + copied, text + i);
                    json.append("\"\\u0000inline:" + QByteArray::number(qsizetype(inlined.size())) +
                                '"');
                    inlined.push_back(InlineData{header->first, std::move(*bytes)});
                    copied = end + 1;
                }
            }
        }
        i = findQuote(text, end + 1, size);
    }
    if (inlined.empty())
        return std::nullopt;
    appendText(json, text + copied, text + size);
    return json;
}

// The same for MessagePack: a walk over the values (a count of those still to come, no
// recursion) that swaps every long base64 "data:" URL str for a fixstr stand-in. Nothing when
// there is none, or when the bytes end early: the parser then reports on the original.
//
// With `reuse` (the caller owns the only copy of the frame and gives it up), the first picture
// is decoded into the frame's own buffer, which then becomes the picture: a 50 MB frame costs
// its own size instead of that plus the picture.
std::optional<QByteArray> takeInlineData(QByteArray &bytes, std::vector<InlineData> &inlined,
                                         bool reuse)
{
    struct InPlace
    {
        std::size_t index; // in `inlined`
        qsizetype offset;  // of the base64 in the frame
        qsizetype size;    // of the base64
        qsizetype decoded; // bytes it decodes to
    };
    std::optional<InPlace> inPlace;
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const quint64 size = quint64(bytes.size());
    const auto bigEndian = [&](quint64 at, int width) {
        quint64 value = 0;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | data[at + quint64(i)];
        return value;
    };
    QByteArray out;
    quint64 copied = 0;
    quint64 at = 0;
    quint64 pending = 1; // values still to read
    while (pending > 0) {
        --pending;
        if (at >= size)
            return std::nullopt;
        const uchar type = data[at];
        quint64 header = 1;
        quint64 length = 0; // bytes after the header
        quint64 children = 0;
        bool isString = false;
        int width = 0;
        if (type <= 0x7f || type >= 0xe0 || (type >= 0xc0 && type <= 0xc3)) {
            // fixint, nil, (never used), false, true
        } else if (type >= 0x80 && type <= 0x8f) {
            children = 2 * quint64(type & 0x0f);
        } else if (type >= 0x90 && type <= 0x9f) {
            children = type & 0x0f;
        } else if (type >= 0xa0 && type <= 0xbf) {
            length = type & 0x1f;
            isString = true;
        } else {
            switch (type) {
            case 0xc4:
            case 0xc5:
            case 0xc6: // bin 8/16/32
                width = 1 << (type - 0xc4);
                break;
            case 0xc7:
            case 0xc8:
            case 0xc9: // ext 8/16/32, plus the type byte
                width = 1 << (type - 0xc7);
                header = 2;
                break;
            case 0xca:
                length = 4;
                break;
            case 0xcb:
                length = 8;
                break;
            case 0xcc:
            case 0xd0:
                length = 1;
                break;
            case 0xcd:
            case 0xd1:
                length = 2;
                break;
            case 0xce:
            case 0xd2:
                length = 4;
                break;
            case 0xcf:
            case 0xd3:
                length = 8;
                break;
            case 0xd4:
                length = 2;
                break; // fixext 1, with its type byte
            case 0xd5:
                length = 3;
                break;
            case 0xd6:
                length = 5;
                break;
            case 0xd7:
                length = 9;
                break;
            case 0xd8:
                length = 17;
                break;
            case 0xd9:
            case 0xda:
            case 0xdb: // str 8/16/32
                width = 1 << (type - 0xd9);
                isString = true;
                break;
            case 0xdc:
            case 0xdd: // array 16/32
                width = 2 << (type - 0xdc);
                break;
            case 0xde:
            case 0xdf: // map 16/32
                width = 2 << (type - 0xde);
                break;
            }
        }
        if (width > 0) {
            if (size - at < quint64(1 + width))
                return std::nullopt;
            const quint64 n = bigEndian(at + 1, width);
            if (type >= 0xdc && type <= 0xdd)
                children = n;
            else if (type >= 0xde)
                children = 2 * n;
            else
                length = n;
            header += quint64(width);
        }
        if (size - at < header || size - at - header < length)
            return std::nullopt;
        if (isString && length >= quint64(kMinInlineChars)) {
            const char *first = bytes.constData() + at + header;
            const char *last = first + length;
            if (const auto dataUrl = base64DataUrlHeader(first, last, false)) {
                const qsizetype offset = dataUrl->second - bytes.constData();
                const qsizetype size64 = last - dataUrl->second;
                std::optional<QByteArray> decoded;
                if (reuse && !inPlace) {
                    // Decoded once the walk is through: until then the frame stays as it came.
                    const qsizetype n = checkedBase64Size(data + offset, size64);
                    if (n >= 0) {
                        inPlace = InPlace{inlined.size(), offset, size64, n};
                        decoded.emplace();
                    }
                } else {
                    decoded = decodeBase64(dataUrl->second, size64);
                }
                if (decoded) {
                    out.append(bytes.constData() + copied, qsizetype(at - copied));
                    const QByteArray tag = QByteArray(kInlineTag, sizeof kInlineTag - 1) +
                                           QByteArray::number(qsizetype(inlined.size()));
                    out.append(char(0xa0 | tag.size())); // fixstr: at most 31 bytes
                    out.append(tag);
                    inlined.push_back(InlineData{dataUrl->first, std::move(*decoded)});
                    copied = at + header + length;
                }
            }
        }
        at += header + length;
        pending += children; // a hostile count only makes the walk run out of bytes
    }
    if (inlined.empty())
        return std::nullopt;
    out.append(bytes.constData() + copied, qsizetype(size - copied));
    if (inPlace) {
        auto *frame = reinterpret_cast<uchar *>(bytes.data()); // the only copy: no detach
        decodeCheckedBase64(frame + inPlace->offset, inPlace->size, frame);
        bytes.truncate(inPlace->decoded);
        bytes.squeeze(); // a large buffer shrinks in place (mremap): no copy
        inlined[inPlace->index].bytes = std::move(bytes);
    }
    return out;
}

RealtimeError decodeError(const QString &message)
{
    return RealtimeError::other(RealtimeError::Kind::Decode, message);
}

bool integerMember(const json &object, const char *key, qint64 &out)
{
    const auto it = object.find(key);
    if (it == object.end())
        return false;
    if (it->is_number_integer() && !it->is_number_unsigned()) {
        out = it->get<json::number_integer_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<json::number_unsigned_t>();
        if (value > json::number_unsigned_t(std::numeric_limits<qint64>::max()))
            return false;
        out = qint64(value);
        return true;
    }
    return false;
}

// The url, or for an inline base64 picture its header and bytes.
void setPicture(LcmImage &image, const std::string &url, const std::vector<InlineData> &inlined)
{
    const std::string_view tag(kInlineTag, sizeof kInlineTag - 1);
    if (url.size() > tag.size() && std::string_view(url).substr(0, tag.size()) == tag) {
        bool ok = false;
        const qsizetype index = QByteArray::fromStdString(url.substr(tag.size())).toLongLong(&ok);
        if (ok && index >= 0 && std::size_t(index) < inlined.size()) {
            image.url = inlined[std::size_t(index)].header;
            image.data = inlined[std::size_t(index)].bytes;
            return;
        }
    }
    const char *begin = url.data();
    const char *end = begin + url.size();
    if (const auto header = base64DataUrlHeader(begin, end, false)) {
        if (auto bytes = decodeBase64(header->second, end - header->second)) {
            image.url = header->first;
            image.data = std::move(*bytes);
            return;
        }
    }
    image.url = QString::fromStdString(url);
}

Outcome<LcmResponse> decodeResponse(const json &value, const std::vector<InlineData> &inlined)
{
    if (!value.is_object())
        return decodeError(QStringLiteral("the result is not a map"));
    const auto images = value.find("images");
    if (images == value.end())
        return decodeError(QStringLiteral("the result has no \"images\""));
    if (!images->is_array())
        return decodeError(QStringLiteral("\"images\" is not an array"));

    LcmResponse response;
    response.images.reserve(images->size());
    std::size_t index = 0;
    for (const json &element : *images) {
        if (!element.is_object())
            return decodeError(QStringLiteral("image %1 is not a map").arg(index));
        const auto url = element.find("url");
        if (url == element.end() || !url->is_string())
            return decodeError(QStringLiteral("image %1 has no text \"url\"").arg(index));
        LcmImage image;
        if (!integerMember(element, "width", image.width))
            return decodeError(QStringLiteral("image %1 has no integer \"width\"").arg(index));
        if (!integerMember(element, "height", image.height))
            return decodeError(QStringLiteral("image %1 has no integer \"height\"").arg(index));
        setPicture(image, url->get_ref<const std::string &>(), inlined);
        response.images.push_back(std::move(image));
        ++index;
    }
    return response;
}

ClassifiedFrame classifyValue(Outcome<json> parsed, const std::vector<InlineData> &inlined)
{
    if (auto *error = std::get_if<RealtimeError>(&parsed))
        return std::move(*error);
    const json &value = std::get<json>(parsed);
    const auto text = [&value](const char *name) -> std::optional<std::string> {
        if (!value.is_object())
            return std::nullopt;
        const auto it = value.find(name);
        if (it == value.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    const auto status = text("status");
    const auto type = text("type");
    if (status != "error" && type != "x-fal-message" && type != "x-fal-error") {
        Outcome<LcmResponse> decoded = decodeResponse(value, inlined);
        if (auto *error = std::get_if<RealtimeError>(&decoded))
            return std::move(*error);
        return std::move(std::get<LcmResponse>(decoded));
    }
    if (type == "x-fal-error") {
        const auto errorText = text("error");
        const auto reason = text("reason");
        if (errorText && reason) {
            return RealtimeError::serviceFailure(QString::fromStdString(*errorText),
                                                 QString::fromStdString(*reason));
        }
    }
    return IgnoredFrame{};
}

} // namespace

Outcome<LcmResponse> decodeLcmResponse(const json &value)
{
    return decodeResponse(value, {});
}

ClassifiedFrame classifyFrame(const QByteArray &bytes, bool binary, int maxDepth)
{
    if (binary)
        return classifyBinaryFrame(bytes, maxDepth);
    std::vector<InlineData> inlined;
    const auto rest = takeInlineData(bytes.constData(), bytes.size(), inlined);
    return classifyValue(genericvalue::parseJson(rest ? *rest : bytes, maxDepth), inlined);
}

ClassifiedFrame classifyBinaryFrame(QByteArray bytes, int maxDepth)
{
    std::vector<InlineData> inlined;
    const bool reuse = bytes.isDetached();
    const auto rest = takeInlineData(bytes, inlined, reuse);
    return classifyValue(genericvalue::parseMessagePack(rest ? *rest : bytes, maxDepth), inlined);
}

ClassifiedFrame classifyTextFrame(QString text, int maxDepth)
{
    std::vector<InlineData> inlined;
    auto rest =
        takeInlineData(reinterpret_cast<const char16_t *>(text.constData()), text.size(), inlined);
    const QByteArray utf8 = rest ? std::move(*rest) : text.toUtf8();
    text = QString(); // the largest copy goes before the parse
    return classifyValue(genericvalue::parseJson(utf8, maxDepth), inlined);
}

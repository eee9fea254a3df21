#include "httprequest.h"

#include <algorithm>
#include <utility>

namespace {

// A chunk-size line with extensions, or one trailer field.
constexpr qsizetype kMaxLineBytes = 4096;

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

} // namespace

std::variant<std::monostate, HttpHead, HttpRefusal> parseHttpHead(QByteArrayView bytes,
                                                                  qsizetype maxBytes)
{
    const qsizetype end =
        bytes.first(std::min(bytes.size(), maxBytes + 4)).indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0) {
        if (bytes.size() > maxBytes)
            return HttpRefusal{431, QStringLiteral("request head too large")};
        return std::monostate{};
    }

    HttpHead head;
    head.size = end + 4;
    const QList<QByteArray> lines = bytes.first(end).toByteArray().split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || requestLine[1].isEmpty() ||
        !requestLine[2].startsWith("HTTP/1."))
        return HttpRefusal{400, QStringLiteral("malformed request line")};
    head.method = requestLine[0];
    head.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon)))
            return HttpRefusal{400, QStringLiteral("malformed header line")};
        const QByteArray name = line.left(colon).toLower();
        // Two framings of one body are how requests get smuggled past a proxy.
        if ((name == "content-length" || name == "transfer-encoding") &&
            head.headers.contains(name))
            return HttpRefusal{400, QStringLiteral("repeated %1 header").arg(QLatin1String(name))};
        head.headers.insert(name, line.mid(colon + 1).trimmed());
    }
    return head;
}

std::variant<HttpBodyReader, HttpRefusal> HttpBodyReader::forHead(const HttpHead &head,
                                                                  qsizetype maxBytes)
{
    const auto encoding = head.headers.constFind("transfer-encoding");
    const auto length = head.headers.constFind("content-length");
    if (encoding != head.headers.constEnd()) {
        if (length != head.headers.constEnd())
            return HttpRefusal{400, QStringLiteral("both Content-Length and Transfer-Encoding")};
        if (encoding->toLower() != "chunked")
            return HttpRefusal{501, QStringLiteral("only the chunked transfer coding is read")};
        return HttpBodyReader(Step::ChunkSize, 0, maxBytes);
    }
    qsizetype size = 0;
    if (length != head.headers.constEnd()) {
        if (length->isEmpty() || !std::all_of(length->begin(), length->end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return HttpRefusal{400, QStringLiteral("malformed Content-Length")};
        bool ok = length->size() <= 18;
        size = ok ? length->toLongLong(&ok) : 0;
        if (!ok || size > maxBytes)
            return HttpRefusal{413, QStringLiteral("request body too large")};
    }
    return HttpBodyReader(Step::Length, size, maxBytes);
}

HttpBodyReader::HttpBodyReader(Step step, qsizetype remaining, qsizetype maxBytes)
    : m_step(step), m_remaining(remaining), m_maxBytes(maxBytes)
{
    if (step == Step::Length && remaining == 0)
        m_state = State::Done;
}

HttpBodyReader::State HttpBodyReader::refuse(int status, const QString &detail)
{
    m_refusal = HttpRefusal{status, detail};
    m_body.clear();
    m_line.clear();
    return m_state = State::Refused;
}

// Moves bytes up to the next LF into m_line; true with *line (CR LF stripped) once a whole
// line is there.
bool HttpBodyReader::takeLine(QByteArrayView bytes, qsizetype &at, QByteArray *line)
{
    const qsizetype newline = bytes.indexOf('\n', at);
    const qsizetype end = newline < 0 ? bytes.size() : newline;
    m_line.append(bytes.sliced(at, end - at));
    at = newline < 0 ? bytes.size() : newline + 1;
    if (m_line.size() > kMaxLineBytes)
        return false;
    if (newline < 0)
        return false;
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    *line = std::exchange(m_line, QByteArray());
    return true;
}

HttpBodyReader::State HttpBodyReader::feed(QByteArrayView bytes)
{
    qsizetype at = 0;
    while (m_state == State::NeedMore && at < bytes.size()) {
        switch (m_step) {
        case Step::Length: {
            const qsizetype take = std::min(m_remaining, bytes.size() - at);
            m_body.append(bytes.sliced(at, take));
            at += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_state = State::Done;
            break;
        }
        case Step::ChunkSize: {
            QByteArray line;
            if (!takeLine(bytes, at, &line)) {
                if (m_line.size() > kMaxLineBytes)
                    return refuse(400, QStringLiteral("chunk size line too long"));
                break;
            }
            // chunk-size [ ";" extensions ]; the extensions mean nothing here.
            const qsizetype semicolon = line.indexOf(';');
            const QByteArray digits = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
            bool ok = !digits.isEmpty() && digits.size() <= 15 &&
                      std::all_of(digits.begin(), digits.end(), [](char c) {
                          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                                 (c >= 'A' && c <= 'F');
                      });
            const qsizetype size = ok ? digits.toLongLong(&ok, 16) : 0;
            if (!ok)
                return refuse(400, QStringLiteral("malformed chunk size"));
            if (size > m_maxBytes - m_body.size())
                return refuse(413, QStringLiteral("request body too large"));
            m_remaining = size;
            m_step = size == 0 ? Step::Trailer : Step::ChunkData;
            break;
        }
        case Step::ChunkData: {
            const qsizetype take = std::min(m_remaining, bytes.size() - at);
            m_body.append(bytes.sliced(at, take));
            at += take;
            m_remaining -= take;
            if (m_remaining == 0)
                m_step = Step::ChunkDataEnd;
            break;
        }
        case Step::ChunkDataEnd: {
            QByteArray line;
            if (!takeLine(bytes, at, &line)) {
                if (!m_line.isEmpty() && m_line != "\r")
                    return refuse(400, QStringLiteral("chunk data longer than its size"));
                break;
            }
            if (!line.isEmpty())
                return refuse(400, QStringLiteral("chunk data longer than its size"));
            m_step = Step::ChunkSize;
            break;
        }
        case Step::Trailer: {
            // Trailer fields are read and dropped up to the blank line that ends the body.
            QByteArray line;
            if (!takeLine(bytes, at, &line)) {
                if (m_line.size() > kMaxLineBytes)
                    return refuse(400, QStringLiteral("trailer line too long"));
                break;
            }
            if (line.isEmpty())
                m_state = State::Done;
            break;
        }
        }
    }
    return m_state;
}

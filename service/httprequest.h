#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <variant>

// The local service's reading of an HTTP/1.1 request from a client it does not trust:
// the head, then a body framed by Content-Length or by chunked transfer coding. Pure
// functions and a small state machine, so they can be fed any bytes.

struct HttpHead
{
    QByteArray method;
    QByteArray target;
    QHash<QByteArray, QByteArray> headers; // lower-case names, values trimmed
    qsizetype size = 0;                    // bytes of the head, the blank line included
};

struct HttpRefusal
{
    int status = 400;
    QString detail;
};

// The head at the start of bytes: a head, a refusal, or nothing yet (wait for more bytes).
// A head longer than maxBytes is refused with 431.
std::variant<std::monostate, HttpHead, HttpRefusal> parseHttpHead(QByteArrayView bytes,
                                                                  qsizetype maxBytes);

// Reads one body, fed in pieces as they arrive. Chunked bodies are decoded; the body never
// grows beyond maxBytes (413).
class HttpBodyReader
{
public:
    enum class State { NeedMore, Done, Refused };

    // A refusal when the head frames its body in a way this reader does not accept.
    static std::variant<HttpBodyReader, HttpRefusal> forHead(const HttpHead &head,
                                                             qsizetype maxBytes);

    // Consumes bytes up to the end of the body; bytes after it are left alone. O(bytes).
    State feed(QByteArrayView bytes);
    State state() const { return m_state; }
    const QByteArray &body() const { return m_body; }
    const HttpRefusal &refusal() const { return m_refusal; }

private:
    enum class Step { Length, ChunkSize, ChunkData, ChunkDataEnd, Trailer };

    HttpBodyReader(Step step, qsizetype remaining, qsizetype maxBytes);
    State refuse(int status, const QString &detail);
    bool takeLine(QByteArrayView bytes, qsizetype &at, QByteArray *line);

    Step m_step;
    qsizetype m_remaining; // bytes left in the body (Length) or in the chunk (ChunkData)
    qsizetype m_maxBytes;
    QByteArray m_line; // a size or trailer line in progress
    QByteArray m_body;
    State m_state = State::NeedMore;
    HttpRefusal m_refusal;
};

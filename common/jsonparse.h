#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

// The one parser for untrusted JSON text and MessagePack bytes. Objects and arrays nested
// deeper than maxDepth are refused before the parser descends into them: nlohmann's readers
// recurse per level, and deep values overflow the stack when they are copied or destroyed.
// Absent on invalid input (including invalid UTF-8 in JSON text, truncated MessagePack and
// trailing bytes), with a one-line reason in *error when given. One pass over the input;
// about 20 ms per MiB of JSON text.
std::optional<nlohmann::json> parseJsonLimited(const QByteArray &text, int maxDepth,
                                               QString *error = nullptr);
std::optional<nlohmann::json> parseMessagePackLimited(const QByteArray &bytes, int maxDepth,
                                                      QString *error = nullptr);

// Also caps the number of values (scalars and containers, keys not counted). Each value costs
// 16 bytes and an object member a map node besides: a few bytes of text such as `0,` can cost
// a hundred bytes parsed, so a reader that knows its record's shape bounds the memory here.
struct JsonLimits
{
    int maxDepth = 64;
    qsizetype maxValues = std::numeric_limits<qsizetype>::max();
};
std::optional<nlohmann::json> parseJsonLimited(const QByteArray &text, const JsonLimits &limits,
                                               QString *error = nullptr);
// The same from UTF-16 text, read as it is: no UTF-8 copy of the whole text is made (a
// QWebSocket text message arrives as a QString).
std::optional<nlohmann::json> parseJsonLimited(QStringView text, const JsonLimits &limits,
                                               QString *error = nullptr);

#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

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

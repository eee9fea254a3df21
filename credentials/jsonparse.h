#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>
#include <optional>

// Parses untrusted JSON text. Absent when the text is not valid JSON (including invalid UTF-8)
// or nests objects and arrays deeper than maxDepth: deep values would overflow the stack when
// they are copied or destroyed. Two passes over the text; about 50 ms per MiB.
std::optional<nlohmann::json> parseJsonLimited(const QByteArray &text, int maxDepth);

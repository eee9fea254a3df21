#pragma once

#include "realtimeerror.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

// Parses incoming frames into a generic value (map, array, text, integer, float, boolean,
// bytes, nothing). Nesting deeper than maxDepth is refused before the parser recurses
// into it: nlohmann's MessagePack reader recurses per level and overflows the stack on
// hostile input otherwise.
namespace genericvalue {

constexpr int kDefaultMaxDepth = 512;

Outcome<nlohmann::json> parseJson(const QByteArray &utf8, int maxDepth = kDefaultMaxDepth);
Outcome<nlohmann::json> parseMessagePack(const QByteArray &bytes, int maxDepth = kDefaultMaxDepth);

} // namespace genericvalue

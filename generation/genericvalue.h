#pragma once

#include "realtimeerror.h"

#include <QByteArray>
#include <nlohmann/json.hpp>

// Parses incoming frames into a generic value (map, array, text, integer, float, boolean,
// bytes, nothing) with the common bounded parser (jsonparse.h); a refusal becomes a Parse
// error for the result callback.
namespace genericvalue {

constexpr int kDefaultMaxDepth = 512;

Outcome<nlohmann::json> parseJson(const QByteArray &utf8, int maxDepth = kDefaultMaxDepth);
Outcome<nlohmann::json> parseMessagePack(const QByteArray &bytes, int maxDepth = kDefaultMaxDepth);

} // namespace genericvalue

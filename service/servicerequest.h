#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

// How the local service reads one request frame, checked the way the hosted model's input
// schema would check it. Plain functions of the frame's bytes: any thread.

// Largest sketch side decoded, read from the picture's header before any pixels are.
inline constexpr int kMaxSketchSide = 4096;

// The frame's JSON value; a discarded value when the text is not JSON.
nlohmann::json parseRequestFrame(const QByteArray &utf8);

// Why the value is not a request, or nothing when its fields have the right types.
std::optional<QString> requestProblem(const nlohmann::json &value);

// The sketch of an "image_url" base64 data URL: JPEG or PNG only, whatever type the URL
// claims.
std::variant<QImage, QString> decodeSketch(const std::string &url);

#pragma once

#include "engine.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <variant>

// How the local service reads one request frame, checked the way the hosted model's input
// schema would check it. Plain functions: any thread.

// Largest sketch side decoded, read from the picture's header before any pixels are. The
// application sends at most 1024 px; 2048² RGB32 is 16 MiB.
inline constexpr int kMaxSketchSide = 2048;

// A request is one flat object of a few members: more values than this are refused while
// parsing, before they cost memory (a member costs about a hundred bytes parsed).
inline constexpr int kMaxRequestValues = 64;

// Why a frame gets no job: "invalid_request" (not a request) or "invalid_image" (its sketch).
struct RequestRefusal
{
    QString code;
    QString reason;
};

// The frame's request with its sketch decoded, or why not. Frees the text as soon as it is
// parsed. Costs about 20 ms per MiB of text plus the sketch's decoding (a few ms for 768²).
std::variant<EngineRequest, RequestRefusal> readRequest(QByteArray utf8);
std::variant<EngineRequest, RequestRefusal> readRequest(QString text);

// Why the value is not a request, or nothing when its fields have the right types.
std::optional<QString> requestProblem(const nlohmann::json &value);

// The bytes of an "image_url" base64 data URL, or why not.
std::variant<QByteArray, QString> sketchBytes(const std::string &url);

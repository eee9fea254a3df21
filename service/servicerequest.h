#pragma once

#include "engine.h"

#include <QByteArray>
#include <QImage>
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

// The frame's request, or why not. Reads the text as it is (UTF-16 or UTF-8, no copy of the
// whole) and frees it as soon as it is parsed; about 20 ms per MiB of text. The sketch is only
// checked to be JPEG or PNG here: its pixels are decoded when its job starts (decodeSketch),
// so requests waiting for the engine hold compressed bytes, not pictures.
std::variant<EngineRequest, RequestRefusal> readRequest(QString text);
std::variant<EngineRequest, RequestRefusal> readRequest(const QByteArray &utf8);

// The sketch's pixels, at most kMaxSketchSide a side, or "invalid_image" and why. Sets the
// request's size. A few ms for 768²; call it off the socket thread.
std::variant<QImage, RequestRefusal> decodeSketch(EngineRequest &request);

// Why the value is not a request, or nothing when its fields have the right types.
std::optional<QString> requestProblem(const nlohmann::json &value);

// The bytes of an "image_url" base64 data URL, or why not.
std::variant<QByteArray, QString> sketchBytes(const std::string &url);

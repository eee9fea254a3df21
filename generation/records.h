#pragma once

#include "realtimeerror.h"

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

#include <variant>
#include <vector>

// The request sent to the image-to-image model. Only ever encoded.
struct LcmInput
{
    QString prompt;       // "prompt": the description, verbatim (may be empty)
    QString imageUrl;     // "image_url": the sketch as a JPEG data URL
    qint64 seed = 0;      // "seed"
    bool syncMode = true; // "sync_mode"
    double strength = 0;  // "strength": 0.0 (sketch) .. 1.0 (description)
    // When not empty, the sketch as JPEG bytes, and "image_url" is their data URL instead of
    // imageUrl: written straight into the frame, and only for a request the throttle lets
    // through.
    QByteArray imageJpeg = {};

    static constexpr qint64 kSeed = 6252023;
};

// One generated picture. Only ever decoded; width and height are not used by the app.
// A picture sent inline as a base64 "data:" URL arrives decoded in data, and url keeps only
// the URL's header ("data:image/jpeg;base64,"): a 50 MB result is not held as text.
struct LcmImage
{
    QString url;
    QByteArray data; // the content of an inline base64 "data:" URL
    qint64 width = 0;
    qint64 height = 0;
};

// One result. Only the first image is used.
struct LcmResponse
{
    std::vector<LcmImage> images;
};

// "data:image/jpeg;base64," + standard base64 with padding and no line breaks.
QString jpegDataUrl(const QByteArray &jpeg);

// Compact JSON object with exactly the five wire keys.
QByteArray encodeJson(const LcmInput &input);
// The same text as UTF-16, which a text frame is sent from: no conversion of a megabyte.
QString encodeJsonText(const LcmInput &input);
nlohmann::json toJson(const LcmInput &input);

// Strict decoding from a parsed JSON or MessagePack value: a map with an "images" array
// whose every element has a text "url" and integer "width" and "height"; anything else
// fails the whole response.
Outcome<LcmResponse> decodeLcmResponse(const nlohmann::json &value);

// A frame that is neither a result nor a service error ("x-fal-message", a "status" of
// "error", an error frame without text "error" and "reason"): dropped without a trace.
struct IgnoredFrame
{
};

// A result, an error for the result callback (a service error frame, a frame that does not
// parse within maxDepth, a result that does not decode), or nothing to report.
using ClassifiedFrame = std::variant<LcmResponse, RealtimeError, IgnoredFrame>;

// One incoming WebSocket message: MessagePack when binary, else UTF-8 JSON text.
ClassifiedFrame classifyFrame(const QByteArray &bytes, bool binary, int maxDepth = 512);

// A binary message as Qt hands it over. Given the only copy (moved in), the first inline
// picture is decoded into the message's own buffer, which becomes the picture's bytes: a
// result of n bytes peaks at n, not at n plus the picture.
ClassifiedFrame classifyBinaryFrame(QByteArray bytes, int maxDepth = 512);

// A text message as Qt hands it over. Takes the text and releases it once read, before the
// parse: a result of n bytes of text peaks at its UTF-16 copy (2n) plus the decoded picture.
ClassifiedFrame classifyTextFrame(QString text, int maxDepth = 512);

#pragma once

#include "engine.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// The frames that answer one request, built off the socket thread (a picture's base64 and
// its JSON cost about 10 ms per MiB) and sent on it.

struct OutgoingFrame
{
    QString text;      // a text frame...
    QByteArray binary; // ...or, when not empty, a binary (MessagePack) frame
};

struct Answer
{
    std::vector<OutgoingFrame> frames;
    bool picture = false; // a result frame with a picture
    double renderMs = 0;
    // A picture the answer names by an http URL of this service: served from the moment the
    // answer is sent.
    QString servedPath;
    QByteArray servedBytes;
};

// How results are written; a copy of the service's options at the time of the job.
struct AnswerStyle
{
    bool messagePack = false;    // results as MessagePack binary frames
    bool messageFrame = false;   // an "x-fal-message" frame before every result
    bool servedOverHttp = false; // the picture as an http URL below baseUrl, not inline
    QString baseUrl;
    std::optional<QByteArray> pictureOverride; // bytes named instead of the picture (hostile tests)
    QString renderer; // what made the picture, in the result's "renderer" member
};

// An "x-fal-error" frame: "error" a short code, "reason" one plain line.
Answer errorAnswer(const QString &code, const QString &reason);

// The result frame of a picture (its data URL with its media type, width and height from the
// picture), or the error frame of a failure. Any thread.
Answer outcomeAnswer(const EngineOutcome &outcome, qint64 seed, double renderMs,
                     const AnswerStyle &style);

// The reason sent with "superseded".
inline constexpr char kSupersededReason[] =
    "a newer request from this client replaced this one before the engine started it";

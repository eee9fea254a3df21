#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>

// The local service's picture maker: a plain preview renderer, not an AI model. It colours in
// the sketch from the words of the description, so the app's whole loop runs on one machine.

struct RenderRequest
{
    // Dark strokes on a light background, typically a decoded JPEG; transparent pixels count
    // as white.
    QImage sketch;
    QString prompt;
    // 0.0 keeps close to the sketch, 1.0 lets the description's colours dominate; values
    // outside the range are clamped, a non-finite one counts as 0.
    double strength = 0.0;
    qint64 seed = 0;
};

// Largest side of a rendered picture; a larger sketch is scaled down to fit, keeping its shape.
inline constexpr int MaxPreviewSide = 2048;

// Returns an opaque picture (Format_RGB32) of the sketch's size, or of the capped size for a
// sketch larger than MaxPreviewSide, and a null image for a null sketch. Deterministic: equal
// requests give equal pixels. A pure function, safe to call from several threads at once.
// Costs about 12 ms for 768x768 and 100 ms for 2048x2048 on one core; needs up to about 17 bytes
// of memory per pixel, plus the scaled copy of an oversized sketch.
QImage renderPreview(const RenderRequest &request);

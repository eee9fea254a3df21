#pragma once

#include "drawing.h"

#include <QRectF>

#include <optional>

class QPainter;

// Turns strokes into antialiased ink. Plain QPainter code: usable on any thread that owns
// the paint device, no Qt Quick involved.
namespace StrokePainter {

// Rendered width in points of a stroke of this tool at this pressure (0..1).
float renderedWidth(const Tool &tool, float pressure);
// The ink colour as painted (pencil and marker are translucent); unused for the eraser.
QColor inkColor(const Tool &tool);

// Everything the stroke can touch, antialiasing included. Cost: O(points).
QRectF bounds(const Stroke &stroke);

// Paints one stroke along its smoothed (Catmull-Rom) centre line with a round nib whose
// width follows the pressure. Translucent ink is laid down once, even where the stroke
// crosses itself. The eraser clears to transparency unless eraserColor is given (over an
// opaque ground, erasing paints the ground). Cost: O(points); about 0.08 ms for 20 input
// points over 400 units at constant width (one Bézier path), a few times more when the
// width varies.
void paint(QPainter &painter, const Stroke &stroke,
           std::optional<QColor> eraserColor = std::nullopt);

} // namespace StrokePainter

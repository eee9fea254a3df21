#pragma once

#include "drawing.h"

#include <QBrush>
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
// crosses itself. The eraser clears to transparency unless `eraser` is given: over an opaque
// ground, erasing paints the ground (a colour, or a texture brush of the ground's pixels).
// Cost: one fill of the ink's outline, O(points) to build; about 0.08 ms for 20 input points
// over 400 units at constant width, and it grows with the ink's area, not with the width
// squared.
void paint(QPainter &painter, const Stroke &stroke,
           const std::optional<QBrush> &eraser = std::nullopt);

} // namespace StrokePainter

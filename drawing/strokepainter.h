#pragma once

#include "drawing.h"

#include <QPainterPath>

#include <optional>

class QPainter;

// Turns strokes into antialiased ink. Plain QPainter code: usable on any thread that owns
// the paint device, no Qt Quick involved.
namespace StrokePainter {

// Rendered width in points of a stroke of this tool at this pressure (0..1).
float renderedWidth(const Tool &tool, float pressure);
// The ink colour as painted (pencil and marker are translucent); unused for the eraser.
QColor inkColor(const Tool &tool);

// The stroke's filled outline: a smoothed (Catmull-Rom) centre line swept with a round
// nib whose width follows the pressure. One winding-filled path, so translucent ink is
// laid down once even where the stroke crosses itself. Cost: O(points).
QPainterPath outline(const Stroke &stroke);

// Paints one stroke whose outline was computed by outline(). The eraser clears to
// transparency unless eraserColor is given (used for a live preview over an opaque
// background).
void paint(QPainter &painter, const Stroke &stroke, const QPainterPath &outline,
           std::optional<QColor> eraserColor = std::nullopt);

// Paints a whole drawing in order; cost grows with the drawing, for full redraws only.
void paintDrawing(QPainter &painter, const Drawing &drawing);

} // namespace StrokePainter

import QtQuick
import QtQuick.Shapes

// Paints the background colour outside a rounded rectangle: over a canvas on a plain
// background it reads as the canvas being clipped to rounded corners, without an offscreen
// layer per frame. Takes no input.
Shape {
    id: mask
    property real radius: Theme.cornerRadius
    property color color: Theme.screen
    readonly property real r: Math.min(radius, width / 2, height / 2)

    // Smooth arcs: the mask only changes with the canvas size, so the layer is cheap.
    layer.enabled: true
    layer.samples: 4
    ShapePath {
        fillColor: mask.color
        strokeWidth: -1
        fillRule: ShapePath.OddEvenFill
        // Outer frame.
        startX: -1; startY: -1
        PathLine { x: mask.width + 1; y: -1 }
        PathLine { x: mask.width + 1; y: mask.height + 1 }
        PathLine { x: -1; y: mask.height + 1 }
        PathLine { x: -1; y: -1 }
        // Inner rounded rectangle.
        PathMove { x: mask.r; y: 0 }
        PathLine { x: mask.width - mask.r; y: 0 }
        PathArc { x: mask.width; y: mask.r; radiusX: mask.r; radiusY: mask.r }
        PathLine { x: mask.width; y: mask.height - mask.r }
        PathArc { x: mask.width - mask.r; y: mask.height; radiusX: mask.r; radiusY: mask.r }
        PathLine { x: mask.r; y: mask.height }
        PathArc { x: 0; y: mask.height - mask.r; radiusX: mask.r; radiusY: mask.r }
        PathLine { x: 0; y: mask.r }
        PathArc { x: mask.r; y: 0; radiusX: mask.r; radiusY: mask.r }
    }
}

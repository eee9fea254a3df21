#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

// The drawing model: what the user drew, independent of any view. Coordinates and widths
// are document units: the drawing is a square of Drawing::documentSide units, origin at its
// top-left corner, shown scaled to whatever square the canvas has on screen.

enum class InkType : quint8 { Pen = 0, Pencil = 1, Marker = 2, Eraser = 3 };

struct Tool
{
    InkType inkType = InkType::Pen;
    QColor color = Qt::black;
    // Nominal width in document units; the rendered width also depends on the ink and the
    // pressure.
    float width = 10.0f;

    static constexpr float minimumWidth = 0.5f;
    static constexpr float maximumWidth = 200.0f;

    friend bool operator==(const Tool &a, const Tool &b)
    {
        return a.inkType == b.inkType && a.color.rgba() == b.color.rgba() && a.width == b.width;
    }
};

struct StrokePoint
{
    float x = 0;
    float y = 0;
    // 0..1; devices without pressure report 1.
    float pressure = 1;
    // Milliseconds since the stroke's first point.
    quint32 timeOffset = 0;

    QPointF position() const { return {x, y}; }
    friend bool operator==(const StrokePoint &, const StrokePoint &) = default;
};

struct Stroke
{
    Tool tool;
    // Milliseconds since the Unix epoch at the first point.
    qint64 startTime = 0;
    QList<StrokePoint> points;

    friend bool operator==(const Stroke &, const Stroke &) = default;
};

class Drawing
{
public:
    // The side of the document square, in units.
    static constexpr float documentSide = 768.0f;
    // Files of format version 1 stored canvas points without the canvas's size: the square
    // they were drawn on is taken to be this side (the canvas of the default window), or the
    // ink's extent where that is larger.
    static constexpr float version1CanvasSide = 572.0f;

    QList<Stroke> strokes;

    bool isEmpty() const { return strokes.isEmpty(); }

    // The serialized form: magic header, format version, stroke count, document side,
    // strokes, CRC-32 trailer. Version 1 files (no document side) are read too and placed
    // in the document as they were on their canvas.
    QByteArray dataRepresentation() const;
    // Strict decoding: anything but a whole, intact drawing of a known version is refused
    // with a one-line reason in *error. Never allocates more than the input can describe.
    static std::optional<Drawing> fromData(QByteArrayView data, QString *error = nullptr);
    // Whether the bytes start like a drawing (cheap; says nothing about the rest).
    static bool hasHeader(QByteArrayView data);

    // Multiplies every coordinate and width (widths stay within the tool's limits).
    void scale(float factor);

    // CRC-32 (ISO 3309) as used in the serialized form's trailer.
    static quint32 checksum(QByteArrayView bytes);

    friend bool operator==(const Drawing &, const Drawing &) = default;
};

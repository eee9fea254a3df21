#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <optional>

// The drawing model: what the user drew, independent of any view. Coordinates are canvas
// points (logical pixels, origin at the canvas's top-left corner).

enum class InkType : quint8 { Pen = 0, Pencil = 1, Marker = 2, Eraser = 3 };

struct Tool
{
    InkType inkType = InkType::Pen;
    QColor color = Qt::black;
    // Nominal width in points; the rendered width also depends on the ink and the pressure.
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
    QList<Stroke> strokes;

    bool isEmpty() const { return strokes.isEmpty(); }

    // The serialized form: magic header, format version, strokes, CRC-32 trailer.
    QByteArray dataRepresentation() const;
    // Strict decoding: anything but a whole, intact drawing of a known version is refused
    // with a one-line reason in *error. Never allocates more than the input can describe.
    static std::optional<Drawing> fromData(QByteArrayView data, QString *error = nullptr);
    // Whether the bytes start like a drawing (cheap; says nothing about the rest).
    static bool hasHeader(QByteArrayView data);

    // CRC-32 (ISO 3309) as used in the serialized form's trailer.
    static quint32 checksum(QByteArrayView bytes);

    friend bool operator==(const Drawing &, const Drawing &) = default;
};

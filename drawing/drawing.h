#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QColor>
#include <QImage>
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

// A picture beneath the strokes: its own encoded bytes (JPEG or PNG, as they came) and their
// pixels, fitted whole into the document square (centred, aspect kept). Copies share both.
class DrawingPicture
{
public:
    // Larger encoded pictures are refused (a photo from a camera is a few MB).
    static constexpr qsizetype maximumBytes = 32 * 1024 * 1024;
    // Pixels kept a side at most, enough for an export of the document at 4096 px; a
    // larger picture is scaled down once, when decoded.
    static constexpr int maximumKeptSide = 4096;

    // Decodes `bytes` with the one picture decoder; nothing, with a one-line reason in *error,
    // for anything but a JPEG or PNG within the limits. Cost: one decode. Any thread.
    static std::optional<DrawingPicture> fromBytes(const QByteArray &bytes,
                                                   QString *error = nullptr);
    // The bytes alone, not decoded (image() is null): for the file, which only stores them.
    static DrawingPicture undecoded(const QByteArray &bytes);

    const QByteArray &bytes() const { return m_bytes; }
    // Null when made undecoded().
    const QImage &image() const { return m_image; }
    // Where the picture lies, in document units: the largest rectangle of its aspect that fits
    // the document square, centred.
    QRectF placement() const;

    friend bool operator==(const DrawingPicture &a, const DrawingPicture &b)
    {
        return a.m_bytes.isSharedWith(b.m_bytes) || a.m_bytes == b.m_bytes;
    }

private:
    QByteArray m_bytes;
    QImage m_image;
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

    Drawing() = default;
    Drawing(QList<Stroke> strokes, std::optional<DrawingPicture> picture = std::nullopt)
        : strokes(std::move(strokes)), picture(std::move(picture))
    {}

    QList<Stroke> strokes;
    // Beneath the strokes; the eraser removes ink, never the picture.
    std::optional<DrawingPicture> picture;

    bool isEmpty() const { return strokes.isEmpty() && !picture; }

    // The serialized form: a drawing file (drawingfile.h) of the current version holding this
    // drawing as its one record.
    QByteArray dataRepresentation() const;
    // Decoding of a drawing file of any version this build reads (pictures decoded); a last
    // change cut off or damaged is dropped (see DrawingFile::read). Anything else that is not
    // a whole drawing is refused with a one-line reason in *error. Never allocates more than
    // the input can describe.
    static std::optional<Drawing> fromData(QByteArrayView data, QString *error = nullptr);
    // Whether the bytes start like a drawing (cheap; says nothing about the rest).
    static bool hasHeader(QByteArrayView data);

    // Multiplies every coordinate and width (widths stay within the tool's limits).
    void scale(float factor);

    // CRC-32 (ISO 3309) as used in the serialized form.
    static quint32 checksum(QByteArrayView bytes);

    friend bool operator==(const Drawing &, const Drawing &) = default;
};

// One change of a drawing, as the canvas made it: what the drawing file records.
struct DrawingChange
{
    enum class Kind : quint8 {
        AddStroke,        // `stroke` appended
        RemoveLastStroke, // the last stroke taken back
        Clear,            // no strokes, no picture
        SetPicture,       // `picture` beneath the strokes (nothing: removed)
        Replace,          // the whole drawing is now `drawing`
    };
    Kind kind = Kind::Replace;
    Stroke stroke;
    std::optional<DrawingPicture> picture;
    Drawing drawing;

    static DrawingChange addStroke(Stroke stroke);
    static DrawingChange removeLastStroke();
    static DrawingChange clear();
    static DrawingChange setPicture(std::optional<DrawingPicture> picture);
    static DrawingChange replace(Drawing drawing);

    // False (nothing changed) for a change that cannot apply: taking back a stroke that is
    // not there.
    bool applyTo(Drawing &drawing) const;
};

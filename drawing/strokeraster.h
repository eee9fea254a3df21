#pragma once

#include "drawing.h"

#include <QBrush>
#include <QColor>
#include <QImage>

#include <atomic>
#include <deque>
#include <optional>

// The committed strokes of a drawing, rendered once into an image at a fixed number of
// pixels per point (1 for snapshots, the screen's pixel ratio for display), over a ground:
// transparent (ARGB, the eraser clears), an opaque colour, or, when the drawing has a
// picture, the picture fitted over that colour (white if none was given). Over an opaque
// ground the image is RGB32, ready to encode as it is, and the eraser paints the ground back:
// it removes ink, never the picture. Adding a stroke paints only that stroke; taking back
// the latest strokes restores the pixels saved under them, so neither costs more with a
// larger drawing. Only a size change or an assignment redraws everything. A raster may cover
// only part of the document (resetArea): a zoomed view's detail, at the zoomed scale.
// GUI thread (or whichever thread owns it); no Qt Quick.
class StrokeRaster
{
public:
    // Redraws `drawing` into an image covering `size` points at `scale` pixels per point,
    // over `ground` (transparent, or an opaque colour) and the drawing's picture. Cost:
    // O(drawing). Returns early, the image incomplete, once *cancel is raised.
    void reset(QSize size, qreal scale, const Drawing &drawing,
               const QColor &ground = Qt::transparent, const std::atomic<bool> *cancel = nullptr);
    // The same for `area` of the document (units) alone: pixel (0, 0) is its top-left corner.
    // Strokes that do not reach into it are skipped, so a small area of a large drawing costs
    // little more than the strokes it shows.
    void resetArea(const QRectF &area, qreal scale, const Drawing &drawing,
                   const QColor &ground = Qt::transparent,
                   const std::atomic<bool> *cancel = nullptr);
    // Paints `stroke` over the current pixels, keeping the pixels under it for takeLast().
    // Returns the pixels that may have changed.
    QRect append(const Stroke &stroke);
    // Undoes the latest append(). `remaining` is the drawing without that stroke, used for a
    // full redraw when the saved pixels were dropped to stay within the memory budget.
    // Returns the pixels that may have changed.
    QRect takeLast(const Drawing &remaining);
    // Whether takeLast() has the pixels it needs (else it redraws everything).
    bool canTakeLast() const { return !m_patches.empty(); }
    // Bytes of pixels held: the image, the ground and the pixels kept for takeLast(). Copies
    // share them until one is written.
    qsizetype memoryBytes() const
    {
        return m_image.sizeInBytes() + m_groundImage.sizeInBytes() + m_patchBytes;
    }

    const QImage &image() const { return m_image; }
    // What the eraser paints back: the picture over the ground colour, at this raster's
    // pixels; null without a picture.
    const QImage &groundImage() const { return m_groundImage; }
    // What the eraser paints with here, for a painter in document units: the ground (colour
    // or picture), or nothing over a transparent ground (it clears).
    std::optional<QBrush> eraser() const;
    // A brush of `ground` (pixels at `scale` per unit, its pixel (0, 0) at `origin`) for a
    // painter in document units.
    static QBrush groundBrush(const QImage &ground, qreal scale, QPointF origin = QPointF());

    // The whole document (picture and strokes) over white, `side` pixels square, drawn from
    // the strokes at that size: sharp at any size. Cost: O(drawing) at side² pixels. Any thread.
    static QImage renderDocument(const Drawing &drawing, int side);
    // Covered area in points.
    QSize size() const { return m_area.size().toSize(); }
    // The part of the document covered, in units.
    const QRectF &area() const { return m_area; }
    qreal scale() const { return m_scale; }

    // The square of side x side points from the top-left corner, strokes over white, as
    // 32-bit RGB at one pixel per point. Only for a raster of scale 1.
    QImage squareOverWhite(int side) const;

    // The square of side x side pixels from the top-left corner of `committed`, over white,
    // with `live` (a stroke in progress, if any) painted on top at `scale` pixels per point;
    // its eraser paints `ground` back (the committed raster's groundImage(), white if null):
    // 32-bit RGB, ready to encode. Any thread; `committed` is only read.
    static QImage composeSquare(const QImage &committed, int side, const Stroke *live = nullptr,
                                qreal scale = 1, const QImage &ground = QImage());
    // The same into `square`, reusing its pixels when it already has the size: a thread that
    // makes one snapshot after another then touches no fresh memory.
    static void composeSquare(QImage &square, const QImage &committed, int side,
                              const Stroke *live = nullptr, qreal scale = 1,
                              const QImage &ground = QImage());

    // Upper bound for the pixels kept for takeLast(), in images of this raster's size: about
    // 100 ordinary strokes of undo without a redraw (a stroke keeps the pixels of its bounds);
    // the oldest are dropped beyond it, so memory stops growing there (7 MB for the 768²
    // snapshot raster) however long one draws.
    static constexpr qsizetype patchBudgetImages = 3;

private:
    struct Patch
    {
        QPoint origin;
        QImage pixels;
    };
    bool opaque() const { return m_ground.alpha() == 255 || !m_groundImage.isNull(); }

    QImage m_image;
    QImage m_groundImage;
    QRectF m_area;
    qreal m_scale = 1;
    QColor m_ground = Qt::transparent;
    std::deque<Patch> m_patches;
    qsizetype m_patchBytes = 0;
};

#pragma once

#include "drawing.h"

#include <QImage>

#include <deque>

// The committed strokes of a drawing, rendered once into an image at scale 1 (one pixel
// per point) with a transparent background. Adding a stroke paints only that stroke;
// taking back the latest strokes restores the pixels saved under them, so neither costs
// more with a larger drawing. Only a size change or an assignment redraws everything.
// GUI thread (or whichever thread owns it); no Qt Quick.
class StrokeRaster
{
public:
    // Redraws `drawing` into an image of `size` pixels. Cost: O(drawing).
    void reset(QSize size, const Drawing &drawing);
    // Paints `stroke` over the current pixels, keeping the pixels under it for takeLast().
    void append(const Stroke &stroke);
    // Undoes the latest append(). `remaining` is the drawing without that stroke, used for a
    // full redraw when the saved pixels were dropped to stay within the memory budget.
    void takeLast(const Drawing &remaining);

    const QImage &image() const { return m_image; }
    QSize size() const { return m_image.size(); }

    // Side x side pixels from the top-left corner, strokes over white, as 32-bit RGB.
    QImage squareOverWhite(int side) const;

    // Upper bound for the pixels kept for takeLast(), in bytes.
    static constexpr qsizetype patchBudget = 64 * 1024 * 1024;

private:
    struct Patch
    {
        QPoint origin;
        QImage pixels;
    };
    QImage m_image;
    std::deque<Patch> m_patches;
    qsizetype m_patchBytes = 0;
};

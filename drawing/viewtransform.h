#pragma once

#include <QPointF>
#include <QRectF>

// How the canvas shows its document: the document square (Drawing::documentSide units) fitted
// into the view's square (its smaller side, from the item's top-left corner), then zoomed by
// zoom() (1: fitted, up to maximumZoom) and panned. Zoomed in, the document always covers the
// whole view square: panning stops at its edges. Item points and document units only; no Qt
// Quick, any thread that owns it.
class ViewTransform
{
public:
    static constexpr qreal maximumZoom = 8;
    // One Ctrl+= or Ctrl+- step.
    static constexpr qreal keyZoomStep = 1.25;

    // Side of the view's square in item points. The same part of the document stays in view.
    void setViewSide(qreal side);
    qreal viewSide() const { return m_viewSide; }

    qreal zoom() const { return m_zoom; }
    bool isFitted() const { return m_zoom == 1; }
    // Item points per document unit, zoom included.
    qreal scale() const;
    // Where the document's origin lies, in item points (0, 0 when fitted).
    QPointF offset() const { return m_offset; }

    QPointF toDocument(QPointF item) const;
    QPointF toItem(QPointF document) const;
    QRectF toItem(const QRectF &document) const;
    // The part of the document the view square shows, in document units.
    QRectF visibleDocument() const;

    // Sets the zoom (clamped to 1..maximumZoom) keeping the document point under `item`
    // where it is, as far as the document's edges allow. False when nothing moved.
    bool zoomAbout(QPointF item, qreal zoom);
    // Multiplies the zoom, about `item`.
    bool zoomBy(QPointF item, qreal factor) { return zoomAbout(item, m_zoom * factor); }
    // Moves the document by `delta` item points, within its edges. False when nothing moved.
    bool panBy(QPointF delta);
    // Back to the whole document in view. False when it was already.
    bool fit();

private:
    void clampOffset();

    qreal m_viewSide = 0;
    qreal m_zoom = 1;
    QPointF m_offset;
};

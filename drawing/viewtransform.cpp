#include "viewtransform.h"

#include "drawing.h"

#include <algorithm>
#include <cmath>

void ViewTransform::setViewSide(qreal side)
{
    side = std::max<qreal>(0, side);
    if (side == m_viewSide)
        return;
    // The offset scales with the view: the same part of the document stays in view.
    if (m_viewSide > 0)
        m_offset *= side / m_viewSide;
    m_viewSide = side;
    clampOffset();
}

qreal ViewTransform::scale() const
{
    return m_viewSide / Drawing::documentSide * m_zoom;
}

QPointF ViewTransform::toDocument(QPointF item) const
{
    const qreal k = scale();
    return k > 0 ? (item - m_offset) / k : QPointF();
}

QPointF ViewTransform::toItem(QPointF document) const
{
    return m_offset + document * scale();
}

QRectF ViewTransform::toItem(const QRectF &document) const
{
    const qreal k = scale();
    return QRectF(toItem(document.topLeft()), document.size() * k);
}

QRectF ViewTransform::visibleDocument() const
{
    const QRectF whole(0, 0, Drawing::documentSide, Drawing::documentSide);
    if (!(scale() > 0))
        return whole;
    const QPointF topLeft = toDocument(QPointF(0, 0));
    const QPointF bottomRight = toDocument(QPointF(m_viewSide, m_viewSide));
    return QRectF(topLeft, bottomRight).intersected(whole);
}

bool ViewTransform::zoomAbout(QPointF item, qreal zoom)
{
    if (!std::isfinite(zoom))
        return false;
    zoom = std::clamp<qreal>(zoom, 1, maximumZoom);
    // Within a hair of fitted is fitted: repeated steps in and out come back to exactly 1.
    if (std::abs(zoom - 1) < 1e-6)
        zoom = 1;
    if (zoom == m_zoom)
        return false;
    const QPointF document = toDocument(item);
    const QPointF before = m_offset;
    const qreal beforeZoom = m_zoom;
    m_zoom = zoom;
    m_offset = item - document * scale();
    clampOffset();
    return m_zoom != beforeZoom || m_offset != before;
}

bool ViewTransform::panBy(QPointF delta)
{
    const QPointF before = m_offset;
    m_offset += delta;
    clampOffset();
    return m_offset != before;
}

bool ViewTransform::fit()
{
    if (m_zoom == 1 && m_offset.isNull())
        return false;
    m_zoom = 1;
    m_offset = QPointF();
    return true;
}

void ViewTransform::clampOffset()
{
    // The zoomed document spans side * zoom points; it may not leave a gap in the view.
    const qreal least = m_viewSide - m_viewSide * m_zoom;
    m_offset.setX(std::clamp<qreal>(m_offset.x(), least, 0));
    m_offset.setY(std::clamp<qreal>(m_offset.y(), least, 0));
}

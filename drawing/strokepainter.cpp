#include "strokepainter.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Spacing in points between interpolated samples of the smoothed centre line.
constexpr qreal sampleSpacing = 3.0;
constexpr int maximumSamplesPerSegment = 32;

struct Samples
{
    QPolygonF positions;
    QList<qreal> widths;
    bool constantWidth = true;
    qreal maximumWidth = 0;
};

QPointF catmullRom(const QPointF &p0, const QPointF &p1, const QPointF &p2, const QPointF &p3,
                   qreal t)
{
    const qreal t2 = t * t, t3 = t2 * t;
    return 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
}

// The same Catmull-Rom curve as exact cubic Béziers: the stroker then joins 1 segment per
// input point instead of one per sample, several times cheaper for the same ink.
QPainterPath centreLine(const QList<StrokePoint> &pts)
{
    QPainterPath path(pts[0].position());
    for (qsizetype i = 0; i + 1 < pts.size(); ++i) {
        const QPointF p0 = pts[std::max<qsizetype>(i - 1, 0)].position();
        const QPointF p1 = pts[i].position();
        const QPointF p2 = pts[i + 1].position();
        const QPointF p3 = pts[std::min<qsizetype>(i + 2, pts.size() - 1)].position();
        path.cubicTo(p1 + (p2 - p0) / 6, p2 - (p3 - p1) / 6, p2);
    }
    return path;
}

Samples sample(const Stroke &stroke)
{
    Samples s;
    const auto &pts = stroke.points;
    if (pts.isEmpty())
        return s;
    auto widthAt = [&](float pressure) {
        return std::max<qreal>(0.5, StrokePainter::renderedWidth(stroke.tool, pressure));
    };
    auto add = [&](const QPointF &p, qreal width) {
        if (!s.widths.isEmpty() && width != s.widths.constFirst())
            s.constantWidth = false;
        s.positions.append(p);
        s.widths.append(width);
        s.maximumWidth = std::max(s.maximumWidth, width);
    };

    s.positions.reserve(pts.size() * 2);
    s.widths.reserve(pts.size() * 2);
    add(pts[0].position(), widthAt(pts[0].pressure));
    for (qsizetype i = 0; i + 1 < pts.size(); ++i) {
        const QPointF p0 = pts[std::max<qsizetype>(i - 1, 0)].position();
        const QPointF p1 = pts[i].position();
        const QPointF p2 = pts[i + 1].position();
        const QPointF p3 = pts[std::min<qsizetype>(i + 2, pts.size() - 1)].position();
        const qreal length = QLineF(p1, p2).length();
        const int steps =
            std::clamp(int(std::ceil(length / sampleSpacing)), 1, maximumSamplesPerSegment);
        for (int k = 1; k <= steps; ++k) {
            const qreal t = qreal(k) / steps;
            const float pressure =
                pts[i].pressure + float(t) * (pts[i + 1].pressure - pts[i].pressure);
            add(catmullRom(p0, p1, p2, p3, t), widthAt(pressure));
        }
    }
    return s;
}

QPen nib(const QColor &color, qreal width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Opaque ink of `color`, in painter coordinates. One curve when the width is constant
// (the stroker fills its outline once); otherwise one segment per sample pair, each with
// the mean width of its ends. A stroke that never moved is a dot.
void lay(QPainter &painter, const Stroke &stroke, const Samples &s, const QColor &color)
{
    painter.setBrush(Qt::NoBrush);
    const QRectF extent = s.positions.boundingRect();
    if (s.positions.size() == 1 || (extent.width() == 0 && extent.height() == 0)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        const qreal r = s.widths.constFirst() / 2;
        painter.drawEllipse(s.positions.constFirst(), r, r);
        return;
    }
    if (s.constantWidth) {
        painter.setPen(nib(color, s.widths.constFirst()));
        painter.drawPath(centreLine(stroke.points));
        return;
    }
    QPen pen = nib(color, 1);
    for (qsizetype i = 1; i < s.positions.size(); ++i) {
        pen.setWidthF((s.widths[i - 1] + s.widths[i]) / 2);
        painter.setPen(pen);
        painter.drawLine(s.positions[i - 1], s.positions[i]);
    }
}

} // namespace

namespace StrokePainter {

float renderedWidth(const Tool &tool, float pressure)
{
    Q_ASSERT(pressure >= 0 && pressure <= 1);
    switch (tool.inkType) {
    case InkType::Pen:
        return tool.width * (0.25f + 0.75f * pressure);
    case InkType::Pencil:
        return tool.width * (0.2f + 0.4f * pressure);
    case InkType::Marker:
        return tool.width * 2.0f;
    case InkType::Eraser:
        return tool.width * 2.0f;
    }
    return tool.width;
}

QColor inkColor(const Tool &tool)
{
    QColor c = tool.color;
    switch (tool.inkType) {
    case InkType::Pencil:
        c.setAlphaF(c.alphaF() * 0.8f);
        break;
    case InkType::Marker:
        c.setAlphaF(c.alphaF() * 0.45f);
        break;
    default:
        break;
    }
    return c;
}

QRectF bounds(const Stroke &stroke)
{
    if (stroke.points.isEmpty())
        return {};
    const Samples s = sample(stroke);
    const qreal margin = s.maximumWidth / 2 + 1;
    return s.positions.boundingRect().adjusted(-margin, -margin, margin, margin);
}

void paint(QPainter &painter, const Stroke &stroke, std::optional<QColor> eraserColor)
{
    const Samples s = sample(stroke);
    if (s.positions.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);

    if (stroke.tool.inkType == InkType::Eraser) {
        // Clearing twice is clearing once: overlaps need no care.
        if (!eraserColor)
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        lay(painter, stroke, s, eraserColor.value_or(Qt::black));
        painter.restore();
        return;
    }

    const QColor color = inkColor(stroke.tool);
    if (color.alpha() == 255 || s.constantWidth) {
        lay(painter, stroke, s, color);
        painter.restore();
        return;
    }

    // Translucent ink of varying width: overlapping segments would darken each other, so
    // lay it opaque into a layer the size of the stroke and blend the layer once.
    const QRect area =
        painter.transform()
            .mapRect(s.positions.boundingRect().adjusted(-s.maximumWidth, -s.maximumWidth,
                                                         s.maximumWidth, s.maximumWidth))
            .toAlignedRect()
            .intersected(QRect(0, 0, painter.device()->width(), painter.device()->height()));
    if (area.isEmpty()) {
        painter.restore();
        return;
    }
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing, true);
        layerPainter.translate(-area.topLeft());
        layerPainter.setTransform(painter.transform(), true);
        QColor opaque = color;
        opaque.setAlpha(255);
        lay(layerPainter, stroke, s, opaque);
    }
    painter.resetTransform();
    painter.setOpacity(painter.opacity() * color.alphaF());
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

} // namespace StrokePainter

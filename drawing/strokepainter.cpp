#include "strokepainter.h"

#include <QPainter>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Spacing in points between interpolated samples of the smoothed centre line.
constexpr qreal sampleSpacing = 1.5;
constexpr int maximumSamplesPerSegment = 32;

struct Sample
{
    QPointF position;
    qreal radius;
};

QPointF catmullRom(const QPointF &p0, const QPointF &p1, const QPointF &p2, const QPointF &p3,
                   qreal t)
{
    const qreal t2 = t * t, t3 = t2 * t;
    return 0.5 * ((2 * p1) + (-p0 + p2) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                  (-p0 + 3 * p1 - 3 * p2 + p3) * t3);
}

// +1 or -1: the turning direction QPainterPath::addEllipse uses. Quads are given the same
// direction so that, under the winding rule, their union has no holes.
int ellipseOrientation()
{
    static const int orientation = [] {
        QPainterPath p;
        p.addEllipse(QPointF(0, 0), 1, 1);
        const QPolygonF poly = p.toFillPolygon();
        qreal area = 0;
        for (qsizetype i = 0; i + 1 < poly.size(); ++i)
            area += poly[i].x() * poly[i + 1].y() - poly[i + 1].x() * poly[i].y();
        return area >= 0 ? 1 : -1;
    }();
    return orientation;
}

void addQuad(QPainterPath &path, const QPointF &a, const QPointF &b, const QPointF &c,
             const QPointF &d)
{
    const qreal area = (a.x() * b.y() - b.x() * a.y()) + (b.x() * c.y() - c.x() * b.y()) +
                       (c.x() * d.y() - d.x() * c.y()) + (d.x() * a.y() - a.x() * d.y());
    if ((area >= 0 ? 1 : -1) == ellipseOrientation())
        path.addPolygon(QPolygonF{a, b, c, d, a});
    else
        path.addPolygon(QPolygonF{a, d, c, b, a});
    path.closeSubpath();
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

QPainterPath outline(const Stroke &stroke)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const auto &pts = stroke.points;
    if (pts.isEmpty())
        return path;

    auto radiusAt = [&](float pressure) {
        return std::max<qreal>(0.25, renderedWidth(stroke.tool, pressure) / 2.0);
    };

    QList<Sample> samples;
    samples.reserve(pts.size() * 2);
    samples.append({pts[0].position(), radiusAt(pts[0].pressure)});
    for (qsizetype i = 0; i + 1 < pts.size(); ++i) {
        const QPointF p0 = pts[std::max<qsizetype>(i - 1, 0)].position();
        const QPointF p1 = pts[i].position();
        const QPointF p2 = pts[i + 1].position();
        const QPointF p3 = pts[std::min<qsizetype>(i + 2, pts.size() - 1)].position();
        const qreal length = QLineF(p1, p2).length();
        const int steps =
            std::clamp(int(std::ceil(length / sampleSpacing)), 1, maximumSamplesPerSegment);
        for (int s = 1; s <= steps; ++s) {
            const qreal t = qreal(s) / steps;
            const float pressure =
                pts[i].pressure + float(t) * (pts[i + 1].pressure - pts[i].pressure);
            samples.append({catmullRom(p0, p1, p2, p3, t), radiusAt(pressure)});
        }
    }

    path.addEllipse(samples[0].position, samples[0].radius, samples[0].radius);
    for (qsizetype i = 1; i < samples.size(); ++i) {
        const Sample &a = samples[i - 1];
        const Sample &b = samples[i];
        const QPointF delta = b.position - a.position;
        const qreal length = std::hypot(delta.x(), delta.y());
        if (length < 1e-6)
            continue;
        const QPointF normal(-delta.y() / length, delta.x() / length);
        addQuad(path, a.position + normal * a.radius, b.position + normal * b.radius,
                b.position - normal * b.radius, a.position - normal * a.radius);
        path.addEllipse(b.position, b.radius, b.radius);
    }
    return path;
}

void paint(QPainter &painter, const Stroke &stroke, const QPainterPath &outline,
           std::optional<QColor> eraserColor)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    if (stroke.tool.inkType == InkType::Eraser) {
        if (eraserColor) {
            painter.setBrush(*eraserColor);
        } else {
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.setBrush(Qt::black);
        }
    } else {
        painter.setBrush(inkColor(stroke.tool));
    }
    painter.drawPath(outline);
    painter.restore();
}

void paintDrawing(QPainter &painter, const Drawing &drawing)
{
    for (const Stroke &stroke : drawing.strokes)
        paint(painter, stroke, outline(stroke));
}

} // namespace StrokePainter

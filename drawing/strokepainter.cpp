#include "strokepainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace {

// Spacing in points between interpolated samples of the smoothed centre line.
constexpr qreal fineSpacing = 3.0;

// For drawing: a sixteenth of the widest the nib can be, when that is more. A wide nib's
// outline hides the centre line's finer detail, and fewer samples mean fewer corners to fill.
qreal drawingSpacing(const Tool &tool)
{
    return std::max<qreal>(fineSpacing, StrokePainter::renderedWidth(tool, 1.0f) / 16);
}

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

Samples sample(const Stroke &stroke, qreal spacing)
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
        const int steps = std::clamp(int(std::ceil(length / spacing)), 1, maximumSamplesPerSegment);
        for (int k = 1; k <= steps; ++k) {
            const qreal t = qreal(k) / steps;
            const float pressure =
                pts[i].pressure + float(t) * (pts[i + 1].pressure - pts[i].pressure);
            add(catmullRom(p0, p1, p2, p3, t), widthAt(pressure));
        }
    }
    return s;
}

QPen nib(const QBrush &brush, qreal width)
{
    return QPen(brush, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

qreal cross(QPointF a, QPointF b)
{
    return a.x() * b.y() - a.y() * b.x();
}

qreal dot(QPointF a, QPointF b)
{
    return a.x() * b.x() + a.y() * b.y();
}

QPointF rotated(QPointF v, qreal cosine, qreal sine)
{
    return {v.x() * cosine - v.y() * sine, v.x() * sine + v.y() * cosine};
}

// Builds the outline of a nib whose radius changes along the samples: the union of the
// discs at the samples and of the hulls between neighbours, as one polygon to be filled
// with the winding rule. Each pair of neighbours contributes its two outer tangent lines;
// at a bend the outer side gets its arc and the inner side the corner where the tangent lines
// cross (or, when the bend is tight for the nib, a line between the tangent points); sharp
// bends also get their whole disc. So the cost follows the
// outline's length, not the ink's area times the number of samples covering it. All pieces
// wind the same way (negative shoelace area in painter coordinates), so none cancels another.
class Outline
{
public:
    // `tolerance`: largest gap between an arc and its chords, in painter units.
    explicit Outline(qreal tolerance) : m_tolerance(tolerance) {}

    void build(const Samples &s)
    {
        // Discs inside a neighbour add nothing and have no outer tangents with it.
        for (qsizetype i = 0; i < s.positions.size(); ++i) {
            const QPointF p = s.positions[i];
            const qreal r = s.widths[i] / 2;
            if (!m_centres.isEmpty()) {
                if (contains(m_centres.constLast(), m_radii.constLast(), p, r))
                    continue;
                while (!m_centres.isEmpty() &&
                       contains(p, r, m_centres.constLast(), m_radii.constLast())) {
                    m_centres.removeLast();
                    m_radii.removeLast();
                }
            }
            m_centres.append(p);
            m_radii.append(r);
        }
        const qsizetype n = m_centres.size();
        if (n == 1) {
            disc(m_centres[0], m_radii[0]);
            return;
        }
        // Per segment: its direction and the unit vectors from each centre to the two
        // tangent points (the same for both ends of the segment).
        m_left.resize(n - 1);
        m_right.resize(n - 1);
        m_direction.resize(n - 1);
        m_tangentLength.resize(n - 1);
        for (qsizetype k = 0; k + 1 < n; ++k) {
            const QPointF delta = m_centres[k + 1] - m_centres[k];
            const qreal length = std::hypot(delta.x(), delta.y());
            const QPointF d = delta / length;
            const QPointF normal(-d.y(), d.x());
            const qreal sine = std::clamp((m_radii[k] - m_radii[k + 1]) / length, -1.0, 1.0);
            const qreal cosine = std::sqrt(1 - sine * sine);
            m_direction[k] = d;
            m_tangentLength[k] = length * cosine;
            m_left[k] = normal * cosine + d * sine;
            m_right[k] = -normal * cosine + d * sine;
        }

        QPolygonF &out = m_polygon;
        out.reserve(4 * n + 64);
        // Start cap: from the right tangent round the back to the left one; end cap likewise.
        cap(m_centres[0], m_radii[0], m_right[0], m_left[0], -m_direction[0]);
        for (qsizetype i = 1; i + 1 < n; ++i)
            join(i, m_left[i - 1], m_left[i], i - 1, i, outward(i));
        cap(m_centres[n - 1], m_radii[n - 1], m_left[n - 2], m_right[n - 2], m_direction[n - 2]);
        for (qsizetype i = n - 2; i >= 1; --i)
            join(i, m_right[i], m_right[i - 1], i, i - 1, -outward(i));
        m_polygons.append(out);

        for (qsizetype i = 1; i + 1 < n; ++i) {
            if (dot(m_direction[i - 1], m_direction[i]) < 0)
                disc(m_centres[i], m_radii[i]);
        }
    }

    // Everything as one polygon: each extra disc is reached from the outline's first point
    // and left again by the same edge, which the winding rule cancels out.
    QPolygonF polygon() const
    {
        QPolygonF all = m_polygons.constFirst();
        const QPointF home = all.constFirst();
        for (qsizetype k = 1; k < m_polygons.size(); ++k) {
            all.append(home);
            all += m_polygons[k];
            all.append(m_polygons[k].constFirst());
            all.append(home);
        }
        return all;
    }

private:
    static bool contains(QPointF c, qreal r, QPointF p, qreal pr)
    {
        const QPointF d = p - c;
        return std::hypot(d.x(), d.y()) + pr <= r;
    }

    // Chords needed for `angle` (radians, 0 to 2 pi) of a circle of radius r.
    int steps(qreal r, qreal angle) const
    {
        if (r <= m_tolerance)
            return 1;
        const qreal step = 2 * std::acos(1 - m_tolerance / r);
        return std::clamp(int(std::ceil(angle / step)), 1, 512);
    }

    // centre + r * from, turned step by step through `angle` (negative: clockwise).
    void sweep(QPointF centre, qreal r, QPointF from, qreal angle)
    {
        const int n = steps(r, std::abs(angle));
        const qreal cosine = std::cos(angle / n), sine = std::sin(angle / n);
        QPointF v = from;
        m_polygon.append(centre + v * r);
        for (int k = 1; k <= n; ++k) {
            v = rotated(v, cosine, sine);
            m_polygon.append(centre + v * r);
        }
    }

    // From centre + from * r to centre + to * r along the circle, through `via` (a direction
    // between them, needed when the two are opposite).
    void cap(QPointF centre, qreal r, QPointF from, QPointF to, QPointF via)
    {
        qreal angle = std::atan2(cross(from, to), dot(from, to));
        const qreal viaAngle = std::atan2(cross(from, via), dot(from, via));
        // The arc must pass `via`: go the other way round when it does not.
        if ((angle < 0) != (viaAngle < 0) || std::abs(viaAngle) > std::abs(angle))
            angle = angle < 0 ? angle + 2 * M_PI : angle - 2 * M_PI;
        sweep(centre, r, from, angle);
    }

    // The direction away from the body on the left side at sample i: between the left normals
    // of the segments either side (the way in, at a hairpin).
    QPointF outward(qsizetype i) const
    {
        const QPointF a = m_direction[i - 1], b = m_direction[i];
        const QPointF sum = QPointF(-a.y(), a.x()) + QPointF(-b.y(), b.x());
        const qreal length = std::hypot(sum.x(), sum.y());
        return length > 1e-9 ? sum / length : a;
    }

    // Clockwise angle from unit vector a to unit vector b, 0 to 2 pi.
    static qreal clockwise(QPointF a, QPointF b)
    {
        const qreal angle = std::atan2(cross(a, b), dot(a, b));
        return angle <= 0 ? -angle : 2 * M_PI - angle;
    }

    // At sample i, from the tangent point of the segment traversed before (`from`, segment
    // `before`) to that of the segment traversed after (`to`, segment `after`), on one side;
    // `away` points away from the body on that side. Going along either side, the outline
    // turns clockwise round the body (in painter coordinates) where the tangent lines leave a
    // gap, which the arc closes (the outer side of a bend, or where the nib swells); where it
    // turns the other way they overlap (the inner side). A turn of more than a right angle
    // (the nib swelling at a bend) is outer when its clockwise arc passes `away`. Most joins
    // are slight turns: no trigonometry for those.
    void join(qsizetype i, QPointF from, QPointF to, qsizetype before, qsizetype after,
              QPointF away)
    {
        const QPointF c = m_centres[i];
        const qreal r = m_radii[i];
        const qreal sine = cross(from, to), cosine = dot(from, to);
        // Up to a right angle apart, the shorter turn is the one; beyond, `away` decides.
        const bool outer = cosine >= 0 ? sine < 0 : clockwise(from, away) <= clockwise(from, to);
        if (outer) {
            const qreal x = m_tolerance / r;
            if (cosine >= 0 && (x >= 1 || cosine >= 2 * (1 - x) * (1 - x) - 1)) {
                m_polygon.append(c + from * r); // within one chord
                m_polygon.append(c + to * r);
            } else {
                sweep(c, r, from,
                      cosine >= 0 ? -std::acos(std::min(cosine, 1.0)) : -clockwise(from, to));
            }
            return;
        }
        // Inner side: the two tangent lines cross r tan(angle / 2) short of their tangent
        // points. When that lies well within both segments, the corner is that crossing: the
        // outline stays simple, with few edges on any pixel row (the fill's cost grows with
        // the square of that number).
        if (cosine > 0 && r * std::abs(sine) / (1 + cosine) <=
                              0.5 * std::min(m_tangentLength[before], m_tangentLength[after])) {
            m_polygon.append(c + (from + to) * (r / (1 + cosine)));
            return;
        }
        // Otherwise the inner side doubles back (the bend is tight for the nib): straight
        // across to the other tangent point. The loop that makes lies within the ink of the
        // segments either side, which wind it the same way; a line through the centre would
        // add long edges to many pixel rows.
        m_polygon.append(c + from * r);
        m_polygon.append(c + to * r);
    }

    void disc(QPointF centre, qreal r)
    {
        const int n = std::max(8, steps(r, 2 * M_PI));
        const qreal cosine = std::cos(2 * M_PI / n), sine = -std::sin(2 * M_PI / n);
        QPolygonF circle;
        circle.reserve(n);
        QPointF v(1, 0);
        for (int k = 0; k < n; ++k) {
            circle.append(centre + v * r);
            v = rotated(v, cosine, sine);
        }
        m_polygons.append(circle);
    }

    qreal m_tolerance;
    QPolygonF m_centres;
    QList<qreal> m_radii;
    QList<QPointF> m_left, m_right, m_direction;
    QList<qreal> m_tangentLength;
    QPolygonF m_polygon;
    QList<QPolygonF> m_polygons;
};

// Ink of `brush`, in painter coordinates, covering every pixel once. One curve when the width
// is constant (the stroker fills its outline once); otherwise the outline of a nib following
// the width (Outline). A stroke that never moved is a dot.
void lay(QPainter &painter, const Stroke &stroke, const Samples &s, const QBrush &brush)
{
    painter.setBrush(Qt::NoBrush);
    const QRectF extent = s.positions.boundingRect();
    if (s.positions.size() == 1 || (extent.width() == 0 && extent.height() == 0)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(brush);
        const qreal r = s.widths.constFirst() / 2;
        painter.drawEllipse(s.positions.constFirst(), r, r);
        return;
    }
    if (s.constantWidth) {
        painter.setPen(nib(brush, s.widths.constFirst()));
        painter.drawPath(centreLine(stroke.points));
        return;
    }
    // A quarter of a device pixel between an arc and its chords.
    const qreal pixelsPerUnit = std::sqrt(std::abs(painter.transform().determinant()));
    Outline outline(0.25 / std::max(pixelsPerUnit, 1e-6));
    outline.build(s);
    // One fill, so translucent ink is laid once; a polygon fills several times faster than
    // the same outline as a path.
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPolygon(outline.polygon(), Qt::WindingFill);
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
    // Finely sampled: the constant nib follows the curve itself, not these samples.
    const Samples s = sample(stroke, fineSpacing);
    const qreal margin = s.maximumWidth / 2 + 1;
    return s.positions.boundingRect().adjusted(-margin, -margin, margin, margin);
}

void paint(QPainter &painter, const Stroke &stroke, const std::optional<QBrush> &eraser)
{
    const Samples s = sample(stroke, drawingSpacing(stroke.tool));
    if (s.positions.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (stroke.tool.inkType == InkType::Eraser) {
        if (!eraser)
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
        lay(painter, stroke, s, eraser.value_or(QBrush(Qt::black)));
    } else {
        // One fill: translucent ink is laid once, also where the stroke crosses itself.
        lay(painter, stroke, s, inkColor(stroke.tool));
    }
    painter.restore();
}

} // namespace StrokePainter

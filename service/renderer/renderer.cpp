#include "renderer.h"

#include "palette.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

struct Colour
{
    float r = 255.0f;
    float g = 255.0f;
    float b = 255.0f;
};

constexpr Colour Paper{255.0f, 255.0f, 255.0f};
constexpr Colour Ink{24.0f, 24.0f, 24.0f};

// Backgrounds for a description that names no scenery and too little to spare a word for it.
constexpr std::array<QRgb, 4> DefaultBackdrops{0x9cc4e4, 0xe8c8a0, 0xa8d4b0, 0xc8b4e0};

Colour fromRgb(QRgb c)
{
    return {float(qRed(c)), float(qGreen(c)), float(qBlue(c))};
}

QRgb toRgb(const Colour &c)
{
    auto channel = [](float v) {
        return int(std::clamp(v, 0.0f, 255.0f) + 0.5f);
    };
    return qRgb(channel(c.r), channel(c.g), channel(c.b));
}

Colour mix(const Colour &a, const Colour &b, float t)
{
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float distance(const Colour &a, const Colour &b)
{
    const float dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// A value in [-1, 1) from bits of a hash.
float signedUnit(quint64 bits)
{
    return float(bits & 0xffffff) / float(0x800000) - 1.0f;
}

QRgb withHsl(QRgb rgb, float hueShiftDegrees, float lightnessShift, float saturationScale = 1.0f)
{
    const QColor c = QColor::fromRgb(rgb).toHsl();
    float hue = c.hslHueF() < 0 ? 0.0f : c.hslHueF();
    hue = std::fmod(hue + hueShiftDegrees / 360.0f + 1.0f, 1.0f);
    const float saturation = std::clamp(c.hslSaturationF() * saturationScale, 0.0f, 1.0f);
    const float lightness = std::clamp(c.lightnessF() + lightnessShift, 0.0f, 1.0f);
    return QColor::fromHslF(hue, saturation, lightness).rgb();
}

// A small, seeded shift of hue and lightness so that the seed shows even in a named colour.
QRgb jittered(QRgb rgb, quint64 bits)
{
    return withHsl(rgb, 8.0f * signedUnit(bits), 0.05f * signedUnit(bits >> 24));
}

QImage cappedSketch(const QImage &sketch)
{
    const int w = sketch.width(), h = sketch.height();
    if (w <= MaxPreviewSide && h <= MaxPreviewSide)
        return sketch;
    const double f = std::min(double(MaxPreviewSide) / w, double(MaxPreviewSide) / h);
    const int cw = std::clamp(int(std::lround(w * f)), 1, MaxPreviewSide);
    const int ch = std::clamp(int(std::lround(h * f)), 1, MaxPreviewSide);
    return sketch.scaled(cw, ch, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The sketch's pixel over white paper: transparent sketches look as they would on the canvas.
QRgb overPaper(QRgb argb)
{
    const int a = qAlpha(argb);
    if (a == 255)
        return argb;
    const int paper = 255 - a;
    return qRgb(qRed(argb) * a / 255 + paper, qGreen(argb) * a / 255 + paper,
                qBlue(argb) * a / 255 + paper);
}

// Threshold between ink and paper, by Otsu's method on the grey histogram, held to a range that
// keeps JPEG noise on a blank page (greys near 255) out of the lines and pencil-grey strokes in.
int lineThreshold(const std::array<quint32, 256> &histogram, quint64 total)
{
    double sumAll = 0;
    for (int i = 0; i < 256; ++i)
        sumAll += double(i) * histogram[i];
    double sumBelow = 0, best = -1;
    quint64 below = 0;
    int threshold = 127;
    for (int i = 0; i < 256; ++i) {
        below += histogram[i];
        if (below == 0)
            continue;
        const quint64 above = total - below;
        if (above == 0)
            break;
        sumBelow += double(i) * histogram[i];
        const double meanBelow = sumBelow / double(below);
        const double meanAbove = (sumAll - sumBelow) / double(above);
        const double between =
            double(below) * double(above) * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (between > best) {
            best = between;
            threshold = i;
        }
    }
    return std::clamp(threshold + 1, 64, 176);
}

enum class Kind : quint8 { Background, Region, Speck };

// 4-connected components of the non-line pixels, by two passes over the image with a
// union-find of provisional labels: no recursion, so any size is safe. Components are numbered
// in raster order of their first pixel.
struct Components
{
    std::vector<qint32> label; // per pixel, -1 on lines
    std::vector<qint64> area;
    std::vector<bool> touchesBorder;
};

Components labelComponents(const std::vector<bool> &isLine, int w, int h)
{
    Components result;
    result.label.assign(size_t(w) * size_t(h), -1);
    std::vector<qint32> parent;
    auto root = [&parent](qint32 x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };

    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const size_t i = row + size_t(x);
            if (isLine[i])
                continue;
            const qint32 left = x > 0 ? result.label[i - 1] : -1;
            const qint32 up = y > 0 ? result.label[i - size_t(w)] : -1;
            if (left < 0 && up < 0) {
                result.label[i] = qint32(parent.size());
                parent.push_back(qint32(parent.size()));
            } else if (left >= 0 && up >= 0) {
                const qint32 a = root(left), b = root(up);
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
                result.label[i] = std::min(a, b);
            } else {
                result.label[i] = std::max(left, up);
            }
        }
    }

    // A root is the smallest label of its set, so walking labels in order numbers components by
    // their first pixel and finds every root's number already set.
    std::vector<qint32> number(parent.size());
    qint32 count = 0;
    for (size_t l = 0; l < parent.size(); ++l) {
        const qint32 r = root(qint32(l));
        number[l] = r == qint32(l) ? count++ : number[size_t(r)];
    }
    result.area.assign(size_t(count), 0);
    result.touchesBorder.assign(size_t(count), false);
    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            qint32 &l = result.label[row + size_t(x)];
            if (l < 0)
                continue;
            l = number[size_t(l)];
            ++result.area[size_t(l)];
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1)
                result.touchesBorder[size_t(l)] = true;
        }
    }
    return result;
}

// Smooth seeded noise in [-1, 1]: random values on a coarse grid, interpolated with smoothstep.
class ValueNoise
{
public:
    ValueNoise(int w, int h, qint64 seed)
    {
        const int cell = std::max(w, h) / 6 + 1;
        m_gridWidth = w / cell + 2;
        const int gridHeight = h / cell + 2;
        m_values.resize(size_t(m_gridWidth) * size_t(gridHeight));
        for (size_t i = 0; i < m_values.size(); ++i)
            m_values[i] = signedUnit(seededHash(seed, 0x4e4f495345000000ULL + i));
        auto axis = [cell](int n, std::vector<int> &index, std::vector<float> &fraction) {
            index.resize(size_t(n));
            fraction.resize(size_t(n));
            for (int i = 0; i < n; ++i) {
                index[size_t(i)] = i / cell;
                const float f = float(i % cell) / float(cell);
                fraction[size_t(i)] = f * f * (3.0f - 2.0f * f);
            }
        };
        axis(w, m_column, m_columnFraction);
        axis(h, m_row, m_rowFraction);
    }

    float at(int x, int y) const
    {
        const size_t top =
            size_t(m_row[size_t(y)]) * size_t(m_gridWidth) + size_t(m_column[size_t(x)]);
        const size_t bottom = top + size_t(m_gridWidth);
        const float fx = m_columnFraction[size_t(x)], fy = m_rowFraction[size_t(y)];
        const float upper = m_values[top] + (m_values[top + 1] - m_values[top]) * fx;
        const float lower = m_values[bottom] + (m_values[bottom + 1] - m_values[bottom]) * fx;
        return upper + (lower - upper) * fy;
    }

private:
    int m_gridWidth = 0;
    std::vector<float> m_values;
    std::vector<int> m_column, m_row;
    std::vector<float> m_columnFraction, m_rowFraction;
};

// The colours of one picture, all fixed before any pixel is written.
struct Scheme
{
    Colour backgroundTop; // pure colours, before tinting towards paper
    Colour backgroundBottom;
    Colour line;
    std::vector<Colour> regionFill; // tinted, per component; unused for the background
};

Scheme chooseColours(const RenderRequest &request, float strength, const std::vector<Kind> &kinds)
{
    const QList<PaletteEntry> entries = paletteFromPrompt(request.prompt, request.seed);
    const qint64 seed = request.seed;
    // More saturation as the description gains weight.
    const float saturationScale = 1.0f + 0.35f * strength;

    // The background takes the last scenery word, or failing that the last word when there is
    // another one left for the regions.
    qsizetype backdrop = -1;
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        if (entries[i].backdrop) {
            backdrop = i;
            break;
        }
    }
    if (backdrop < 0 && entries.size() >= 2)
        backdrop = entries.size() - 1;

    QRgb top, bottom;
    const quint64 backBits = seededHash(seed, 0x4241434bULL);
    if (backdrop >= 0) {
        const QList<QRgb> &colours = entries[backdrop].colours;
        top = colours[0];
        bottom = colours.size() > 1 ? colours[1] : withHsl(top, 0.0f, -0.1f);
    } else {
        top = DefaultBackdrops[backBits % DefaultBackdrops.size()];
        bottom = withHsl(top, 0.0f, -0.08f);
    }
    top = withHsl(jittered(top, backBits >> 8), 0.0f, 0.0f, saturationScale);
    bottom = withHsl(jittered(bottom, backBits >> 8), 0.0f, 0.0f, saturationScale);

    Scheme scheme;
    scheme.backgroundTop = fromRgb(top);
    scheme.backgroundBottom = fromRgb(bottom);
    const Colour backgroundMiddle = mix(scheme.backgroundTop, scheme.backgroundBottom, 0.5f);
    const bool lightBackground = QColor(toRgb(backgroundMiddle)).lightnessF() >= 0.5f;

    // Lines take a dark shade of the background's hue as the description gains weight.
    QColor lineTint = QColor(toRgb(backgroundMiddle)).toHsv();
    lineTint.setHsvF(std::max(0.0f, lineTint.hsvHueF()), std::min(0.6f, lineTint.hsvSaturationF()),
                     0.3f);
    scheme.line = mix(Ink, fromRgb(lineTint.rgb()), 0.6f * strength);

    QList<PaletteEntry> objects;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i != backdrop)
            objects.append(entries[i]);
    }
    if (objects.isEmpty())
        objects = entries;

    const float regionTint = 0.2f + 0.8f * strength;
    scheme.regionFill.resize(kinds.size());
    quint64 regionIndex = 0;
    for (size_t id = 0; id < kinds.size(); ++id) {
        if (kinds[id] != Kind::Region)
            continue;
        const quint64 bits = seededHash(seed, 0x5245474eULL + regionIndex);
        QRgb colour;
        if (objects.isEmpty()) {
            colour = pleasantColour(bits);
        } else {
            const PaletteEntry &entry = objects[qsizetype(regionIndex % quint64(objects.size()))];
            colour = entry.colours[qsizetype((bits >> 48) % quint64(entry.colours.size()))];
        }
        colour = jittered(colour, bits);
        // A region must stand out from the background even when it takes the same word.
        if (distance(fromRgb(colour), backgroundMiddle) < 80.0f) {
            colour = withHsl(colour, 0.0f, lightBackground ? -0.3f : 0.3f);
            if (distance(fromRgb(colour), backgroundMiddle) < 80.0f)
                colour = withHsl(colour, 180.0f, lightBackground ? -0.1f : 0.1f, 2.0f);
        }
        colour = withHsl(colour, 0.0f, 0.0f, saturationScale);
        scheme.regionFill[id] = mix(Paper, fromRgb(colour), regionTint);
        ++regionIndex;
    }
    return scheme;
}

} // namespace

QImage renderPreview(const RenderRequest &request)
{
    if (request.sketch.isNull())
        return {};
    const QImage sketch = cappedSketch(request.sketch).convertToFormat(QImage::Format_ARGB32);
    const int w = sketch.width(), h = sketch.height();
    const size_t pixels = size_t(w) * size_t(h);
    const float strength =
        std::isfinite(request.strength) ? float(std::clamp(request.strength, 0.0, 1.0)) : 0.0f;

    std::vector<quint8> grey(pixels);
    std::array<quint32, 256> histogram{};
    for (int y = 0; y < h; ++y) {
        const QRgb *src = reinterpret_cast<const QRgb *>(sketch.constScanLine(y));
        quint8 *out = grey.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const QRgb c = overPaper(src[x]);
            out[x] = quint8((qRed(c) * 77 + qGreen(c) * 150 + qBlue(c) * 29) >> 8);
            ++histogram[out[x]];
        }
    }
    const int threshold = lineThreshold(histogram, pixels);
    // Greys between the threshold and this are the lines' soft edges: they blend the fill
    // towards the line colour. Lighter greys are paper and JPEG noise.
    const int edgeTop = threshold + (255 - threshold) / 2;

    std::vector<bool> isLine(pixels);
    for (size_t i = 0; i < pixels; ++i)
        isLine[i] = grey[i] < threshold;
    const Components components = labelComponents(isLine, w, h);
    isLine = {};

    // Pockets smaller than this are gaps inside a stroke, not regions, and are inked.
    const qint64 speckArea = std::max<qint64>(8, qint64(pixels / 40000));
    std::vector<Kind> kinds(components.area.size(), Kind::Region);
    bool anyBackground = false;
    for (size_t id = 0; id < kinds.size(); ++id) {
        if (components.touchesBorder[id]) {
            kinds[id] = Kind::Background;
            anyBackground = true;
        } else if (components.area[id] < speckArea) {
            kinds[id] = Kind::Speck;
        }
    }
    // A frame drawn along the border leaves no component touching it: take the largest.
    if (!anyBackground && !kinds.empty()) {
        const auto largest = std::max_element(components.area.begin(), components.area.end());
        kinds[size_t(largest - components.area.begin())] = Kind::Background;
    }

    const Scheme scheme = chooseColours(request, strength, kinds);

    // Background: a tint of the backdrop colours that deepens with strength, with a gradient
    // along a seeded direction near the vertical and a soft texture, both growing with strength.
    const float backgroundTint = 0.12f + 0.88f * strength;
    const Colour tintTop = mix(Paper, scheme.backgroundTop, backgroundTint);
    const Colour tintBottom = mix(Paper, scheme.backgroundBottom, backgroundTint);
    const float angle = float(int(seededHash(request.seed, 0x414e474cULL) % 61) - 30) *
                        std::numbers::pi_v<float> / 180.0f;
    const float dirX = std::sin(angle), dirY = std::cos(angle);
    const float extent = std::max(1.0f, std::abs(dirX) * float(w) + std::abs(dirY) * float(h));
    const float textureAmount = 0.07f * strength;
    const ValueNoise noise(w, h, request.seed);

    const Colour line = scheme.line;
    const float lineWeight = 0.3f + 0.5f * strength;

    QImage out(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        const QRgb *src = reinterpret_cast<const QRgb *>(sketch.constScanLine(y));
        QRgb *dst = reinterpret_cast<QRgb *>(out.scanLine(y));
        const size_t row = size_t(y) * size_t(w);
        const float rowProgress = (float(y) - 0.5f * float(h)) * dirY / extent + 0.5f;
        for (int x = 0; x < w; ++x) {
            const size_t i = row + size_t(x);
            const qint32 id = components.label[i];
            if (id < 0) {
                // Keep the sketch's own ink at low strength, drawn towards the line colour.
                dst[x] = toRgb(mix(fromRgb(overPaper(src[x])), line, lineWeight));
                continue;
            }
            const Kind kind = kinds[size_t(id)];
            if (kind == Kind::Speck) {
                dst[x] = toRgb(line);
                continue;
            }
            Colour fill;
            if (kind == Kind::Background) {
                const float progress = std::clamp(
                    rowProgress + (float(x) - 0.5f * float(w)) * dirX / extent, 0.0f, 1.0f);
                fill = mix(tintTop, tintBottom, progress * strength);
                const float k = textureAmount * noise.at(x, y);
                fill = k >= 0 ? mix(fill, Paper, k) : mix(fill, Colour{0, 0, 0}, -k);
            } else {
                fill = scheme.regionFill[size_t(id)];
            }
            const int g = grey[i];
            if (g < edgeTop)
                fill = mix(fill, line, float(edgeTop - g) / float(edgeTop - threshold + 1));
            dst[x] = toRgb(fill);
        }
    }
    return out;
}

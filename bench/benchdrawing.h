#pragma once

#include "drawing.h"

#include <QFile>

#include <cmath>

// The benchmarks' drawing: `count` short strokes of the three inks in many colours and widths,
// spread over the 768-unit document.
inline Drawing benchDrawing(int count)
{
    Drawing drawing;
    for (int i = 0; i < count; ++i) {
        Stroke stroke;
        stroke.tool =
            Tool{InkType(i % 3), QColor::fromHsv((i * 29) % 360, 200, 200), float(2 + i % 12)};
        const float x0 = float((i * 37) % 688 + 10);
        const float y0 = float((i * 91) % 688 + 10);
        for (int k = 0; k < 20; ++k)
            stroke.points.append(
                {x0 + k * 3.0f, y0 + k * 2.0f + float(k % 3), 0.7f, quint32(k * 8)});
        drawing.strokes.append(stroke);
    }
    return drawing;
}

// `count` strokes of the widest pen drawn with a stylus: broad waves across most of the
// document, the pressure (and so the width) rising and falling along each; 50 points, 824 bytes
// a stroke in the file.
inline Drawing wideStrokeDrawing(int count)
{
    Drawing drawing;
    for (int i = 0; i < count; ++i) {
        Stroke stroke;
        stroke.tool = Tool{InkType(i % 2), QColor::fromHsv((i * 29) % 360, 200, 200),
                           Tool::maximumWidth};
        const float y0 = float((i * 53) % 560 + 100);
        for (int k = 0; k < 50; ++k) {
            const float pressure = 0.6f + 0.4f * std::sin(float(k) * 0.2f + float(i));
            stroke.points.append({40.0f + float(k) * 14.0f,
                                  y0 + 40.0f * std::sin(float(k) * 0.25f + float(i)), pressure,
                                  quint32(k * 8)});
        }
        drawing.strokes.append(stroke);
    }
    return drawing;
}

// Replaces `file` with a drawing of `count` strokes, or removes it for 0. False when it
// cannot be written.
inline bool placeBenchDrawing(const QString &file, int count)
{
    QFile::remove(file);
    if (count == 0)
        return true;
    QFile out(file);
    return out.open(QIODevice::WriteOnly) &&
           out.write(benchDrawing(count).dataRepresentation()) >= 0;
}

#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// Baseline JPEG with full chroma (4:4:4) through TurboJPEG; QImage's writer would subsample
// chroma even at quality 100. About 5 ms for 768 x 768 at quality 100 on this 2.6 GHz Xeon.
// Nothing for a null or empty image or when the encoder fails. Any thread.
std::optional<QByteArray> encodeJpeg444(const QImage &image, int quality = 100);

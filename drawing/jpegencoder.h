#pragma once

#include <QByteArray>
#include <QImage>

#include <optional>

// Baseline JPEG with full chroma (4:4:4) through TurboJPEG; QImage's writer would subsample
// chroma even at quality 100. About 5 ms for 768 x 768 at quality 100 on this 2.6 GHz Xeon
// in one band.
//
// A large image is encoded as two bands at once, the lower one on a helper thread, and the
// two scans are joined with a restart marker: the file decodes to exactly the pixels of a
// one-band encode, in about half the time on two cores.
//
// Nothing for a null or empty image or when the encoder fails. Any thread.
enum class JpegBands { Automatic, One, Two };
std::optional<QByteArray> encodeJpeg444(const QImage &image, int quality = 100,
                                        JpegBands bands = JpegBands::Automatic);

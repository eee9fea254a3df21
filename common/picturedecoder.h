#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <optional>

// The one way bytes from outside (the network, a user's file, a kept picture) become a
// picture. Only JPEG (FF D8 FF) and PNG (89 50 4E 47 0D 0A 1A 0A) are accepted, recognised by
// their first bytes: JPEG goes through libjpeg-turbo straight into the image's own buffer, PNG
// through Qt's reader with the format forced, so no other image plugin (SVG above all, which
// can read local files and needs a GUI application for its fonts) is ever reached.
//
// Every decode stays within a budget, checked from the header before any pixel memory is
// allocated: a side cap, a memory cap for the decoded pixels and, for JPEG, a cap on the
// scans a progressive picture may have. Each empty scan costs a pass over every block
// (about 2 ms at 4096²), so a few kilobytes of scans could otherwise keep a thread busy for
// minutes. Past the budget the picture is refused with a one-line reason.
//
// Cost: about 2.5 ms of CPU for a 768² JPEG result on this class of machine, as much as
// libjpeg-turbo's own TurboJPEG API takes.

// Largest width or height decoded.
inline constexpr int kMaxPictureSide = 8192;
// Bytes the decoded pixels may take, counted at 4 bytes a pixel (more for 16-bit PNG):
// 4096² at 32 bits. libjpeg's own working memory (a progressive picture keeps every
// coefficient, 2 bytes a sample) is capped at twice as much.
inline constexpr qint64 kMaxPicturePixelBytes = qint64(64) * 1024 * 1024;
// Scans a JPEG may have. The usual progressive scripts have ten or fewer; libjpeg-turbo's
// own limit, for its TurboJPEG API, is 500.
inline constexpr int kMaxPictureScans = 100;

struct PictureBudget
{
    int maxSide = kMaxPictureSide;
    qint64 maxPixelBytes = kMaxPicturePixelBytes;
    int maxScans = kMaxPictureScans;
    // When this turns true (a window closing), a JPEG decode gives up at its next row of
    // blocks, and a PNG one that has not begun does not begin.
    const std::atomic<bool> *stop = nullptr;
};

enum class PictureFormat { Jpeg, Png };

// The format the bytes start with, or nothing for anything but JPEG and PNG.
std::optional<PictureFormat> pictureFormat(const QByteArray &bytes);

// The decoded picture, or nothing with a one-line reason in *error. Reentrant: any thread.
// With a target side, a JPEG at least twice as large as a square of that side is decoded at
// the smallest of the scales 1/8, 2/8 and 4/8 that leaves both its width and height at
// least that large: the picture for a square on screen, in less time and memory. PNG is
// always decoded whole.
std::optional<QImage> decodePicture(const QByteArray &bytes, QString *error,
                                    const PictureBudget &budget, int targetSide = 0);
// The default budget with another side cap.
std::optional<QImage> decodePicture(const QByteArray &bytes, QString *error = nullptr,
                                    int maxSide = kMaxPictureSide);

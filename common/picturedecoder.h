#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// The one way bytes from outside (the network, a user's file) become a picture. Only JPEG
// (FF D8 FF) and PNG (89 50 4E 47 0D 0A 1A 0A) are accepted, recognised by their first bytes
// and decoded with that format forced on the reader: no other image plugin (SVG above all,
// which can read local files and needs a GUI application for its fonts) is ever reached.

// Largest width or height decoded; the size is read from the header before any pixel
// memory is allocated (8192² RGB32 is 256 MiB).
inline constexpr int kMaxPictureSide = 8192;

enum class PictureFormat { Jpeg, Png };

// The format the bytes start with, or nothing for anything but JPEG and PNG.
std::optional<PictureFormat> pictureFormat(const QByteArray &bytes);

// The decoded picture, or nothing with a one-line reason in *error. Reentrant: any thread.
std::optional<QImage> decodePicture(const QByteArray &bytes, QString *error = nullptr,
                                    int maxSide = kMaxPictureSide);

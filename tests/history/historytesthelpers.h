#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

// A small encoded picture of one colour; `format` is "jpeg" or "png".
inline QByteArray pictureBytes(QColor color, const char *format = "png", int side = 32)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Distinct pictures for distinct n.
inline QByteArray numberedPicture(int n)
{
    return pictureBytes(QColor::fromRgb(n * 37 % 256, n * 91 % 256, n % 256));
}

#include "drawing.h"

#include "drawingfile.h"
#include "picturedecoder.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

std::optional<DrawingPicture> DrawingPicture::fromBytes(const QByteArray &bytes, QString *error)
{
    if (bytes.size() > maximumBytes) {
        if (error)
            *error = QStringLiteral("the picture has %1 bytes, more than the %2 a drawing keeps")
                         .arg(bytes.size())
                         .arg(maximumBytes);
        return std::nullopt;
    }
    std::optional<QImage> image = decodePicture(bytes, error);
    if (!image)
        return std::nullopt;
    DrawingPicture picture;
    picture.m_bytes = bytes;
    if (image->width() > maximumKeptSide || image->height() > maximumKeptSide)
        *image = image->scaled(maximumKeptSide, maximumKeptSide, Qt::KeepAspectRatio,
                               Qt::SmoothTransformation);
    // Drawn often and never changed: one format the painter blends fastest.
    picture.m_image = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return picture;
}

DrawingPicture DrawingPicture::undecoded(const QByteArray &bytes)
{
    DrawingPicture picture;
    picture.m_bytes = bytes;
    return picture;
}

QRectF DrawingPicture::placement() const
{
    const qreal side = Drawing::documentSide;
    if (m_image.isNull() || m_image.width() <= 0 || m_image.height() <= 0)
        return QRectF(0, 0, side, side);
    const QSizeF fitted = QSizeF(m_image.size()).scaled(side, side, Qt::KeepAspectRatio);
    return QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted);
}

QByteArray Drawing::dataRepresentation() const
{
    return DrawingFile::header() + DrawingFile::documentRecord(*this);
}

std::optional<Drawing> Drawing::fromData(QByteArrayView data, QString *error)
{
    std::optional<DrawingFile::Contents> contents = DrawingFile::read(data, error);
    if (!contents)
        return std::nullopt;
    return std::move(contents->drawing);
}

void Drawing::scale(float factor)
{
    // Coordinates the file accepts.
    constexpr float maximumCoordinate = 1.0e6f;
    for (Stroke &stroke : strokes) {
        stroke.tool.width =
            std::clamp(stroke.tool.width * factor, Tool::minimumWidth, Tool::maximumWidth);
        for (StrokePoint &p : stroke.points) {
            p.x = std::clamp(p.x * factor, -maximumCoordinate, maximumCoordinate);
            p.y = std::clamp(p.y * factor, -maximumCoordinate, maximumCoordinate);
        }
    }
}

bool Drawing::hasHeader(QByteArrayView data)
{
    static constexpr char magic[8] = {'\x89', 'S', 'K', 'M', 'D', 'R', 'W', '\n'};
    return data.size() >= 8 && std::memcmp(data.data(), magic, 8) == 0;
}

quint32 Drawing::checksum(QByteArrayView bytes)
{
    // zlib takes at most 4 GiB - 1 per call.
    constexpr qsizetype kPiece = qsizetype(1) << 30;
    uLong crc = crc32(0L, Z_NULL, 0);
    for (qsizetype at = 0; at < bytes.size(); at += kPiece) {
        const qsizetype n = std::min(kPiece, bytes.size() - at);
        crc = crc32(crc, reinterpret_cast<const Bytef *>(bytes.data() + at), uInt(n));
    }
    return quint32(crc);
}

DrawingChange DrawingChange::addStroke(Stroke stroke)
{
    DrawingChange change;
    change.kind = Kind::AddStroke;
    change.stroke = std::move(stroke);
    return change;
}

DrawingChange DrawingChange::removeLastStroke()
{
    DrawingChange change;
    change.kind = Kind::RemoveLastStroke;
    return change;
}

DrawingChange DrawingChange::clear()
{
    DrawingChange change;
    change.kind = Kind::Clear;
    return change;
}

DrawingChange DrawingChange::setPicture(std::optional<DrawingPicture> picture)
{
    DrawingChange change;
    change.kind = Kind::SetPicture;
    change.picture = std::move(picture);
    return change;
}

DrawingChange DrawingChange::replace(Drawing drawing)
{
    DrawingChange change;
    change.kind = Kind::Replace;
    change.drawing = std::move(drawing);
    return change;
}

bool DrawingChange::applyTo(Drawing &target) const
{
    switch (kind) {
    case Kind::AddStroke:
        target.strokes.append(stroke);
        return true;
    case Kind::RemoveLastStroke:
        if (target.strokes.isEmpty())
            return false;
        target.strokes.removeLast();
        return true;
    case Kind::Clear:
        target = Drawing();
        return true;
    case Kind::SetPicture:
        target.picture = picture;
        return true;
    case Kind::Replace:
        target = drawing;
        return true;
    }
    return false;
}

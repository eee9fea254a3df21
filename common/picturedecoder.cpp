#include "picturedecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

std::optional<QImage> refuse(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

} // namespace

std::optional<PictureFormat> pictureFormat(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return PictureFormat::Jpeg;
    if (bytes.startsWith("\x89PNG\r\n\x1A\n"))
        return PictureFormat::Png;
    return std::nullopt;
}

std::optional<QImage> decodePicture(const QByteArray &bytes, QString *error, int maxSide)
{
    const std::optional<PictureFormat> format = pictureFormat(bytes);
    if (!format)
        return refuse(error, QStringLiteral("not a JPEG or PNG picture"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, *format == PictureFormat::Jpeg ? "jpeg" : "png");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return refuse(error, QStringLiteral("the picture has no valid size"));
    if (size.width() > maxSide || size.height() > maxSide)
        return refuse(error,
                      QStringLiteral("the picture is larger than %1 pixels a side").arg(maxSide));
    QImage image = reader.read();
    if (image.isNull())
        return refuse(error, QStringLiteral("the picture cannot be decoded: %1")
                                 .arg(reader.errorString().simplified()));
    return image;
}

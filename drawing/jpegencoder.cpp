#include "jpegencoder.h"

#include <turbojpeg.h>

#include <memory>

namespace {

struct CompressorDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};

// One compressor per thread: creating it costs more than a small encode.
tjhandle compressor()
{
    thread_local std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
    return handle.get();
}

} // namespace

std::optional<QByteArray> encodeJpeg444(const QImage &image, int quality)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    tjhandle handle = compressor();
    if (!handle)
        return std::nullopt;

    // RGB32 is 0xffRRGGBB per pixel: B, G, R, X in memory on little-endian machines.
    const QImage source = image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    const int pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;

    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(handle, source.constBits(), source.width(),
                               int(source.bytesPerLine()), source.height(), pixelFormat, &buffer,
                               &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT);
    std::optional<QByteArray> result;
    if (rc == 0 && buffer && size > 0)
        result = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    tjFree(buffer);
    return result;
}

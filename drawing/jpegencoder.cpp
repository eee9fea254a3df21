#include "jpegencoder.h"

#include <turbojpeg.h>

#include <climits>
#include <memory>

namespace {

struct CompressorDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};

struct BufferDeleter
{
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

// One compressor per thread: creating it costs more than a small encode.
tjhandle compressor()
{
    thread_local std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
    return handle.get();
}

// One output buffer per thread, of the worst-case size for the largest image seen: a fresh
// one per encode would be grown by reallocation and faulted in page by page each time.
unsigned char *outputBuffer(unsigned long capacity)
{
    thread_local std::unique_ptr<unsigned char, BufferDeleter> buffer;
    thread_local unsigned long allocated = 0;
    if (capacity > allocated) {
        buffer.reset(tjAlloc(int(capacity)));
        allocated = buffer ? capacity : 0;
    }
    return buffer.get();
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

    const unsigned long capacity = tjBufSize(source.width(), source.height(), TJSAMP_444);
    if (capacity == static_cast<unsigned long>(-1) || capacity > unsigned(INT_MAX))
        return std::nullopt;
    unsigned char *buffer = outputBuffer(capacity);
    if (!buffer)
        return std::nullopt;
    unsigned long size = capacity;
    const int rc = tjCompress2(handle, source.constBits(), source.width(),
                               int(source.bytesPerLine()), source.height(), pixelFormat, &buffer,
                               &size, TJSAMP_444, quality, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
    if (rc != 0 || size == 0)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
}

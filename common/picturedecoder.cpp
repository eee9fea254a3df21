#include "picturedecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QSysInfo>

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <limits>

namespace {

std::optional<QImage> refuse(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return std::nullopt;
}

QString megabytes(qint64 bytes)
{
    return QStringLiteral("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 0);
}

// Width × height at the given bytes a pixel, without overflow (a JPEG side is below 2^16, a
// PNG header may claim up to 2^31 - 1).
qint64 pixelBytes(qint64 width, qint64 height, qint64 bytesPerPixel)
{
    if (width <= 0 || height <= 0)
        return 0;
    if (width > std::numeric_limits<qint64>::max() / height / bytesPerPixel)
        return std::numeric_limits<qint64>::max();
    return width * height * bytesPerPixel;
}

std::optional<QString> sizeProblem(qint64 width, qint64 height, qint64 bytesPerPixel,
                                   const PictureBudget &budget)
{
    if (width <= 0 || height <= 0)
        return QStringLiteral("the picture has no valid size");
    if (width > budget.maxSide || height > budget.maxSide)
        return QStringLiteral("the picture is larger than %1 pixels a side").arg(budget.maxSide);
    if (pixelBytes(width, height, bytesPerPixel) > budget.maxPixelBytes)
        return QStringLiteral("the picture's %1 × %2 pixels need more than %3")
            .arg(width)
            .arg(height)
            .arg(megabytes(budget.maxPixelBytes));
    return std::nullopt;
}

// One libjpeg decompression. libjpeg reports errors (and here the scan limit and a file
// that ends early) by a longjmp back into the member function that made the call; those
// functions hold nothing that needs a destructor, and the image they write into is made
// by the caller.
class JpegDecoder
{
public:
    enum class Stop { None, Error, Truncated, TooManyScans, OutOfBudget, Stopped };

    JpegDecoder(int maxScans, const std::atomic<bool> *stop)
        : m_maxScans(maxScans), m_stopFlag(stop)
    {
        m_cinfo.err = jpeg_std_error(&m_errors);
        m_errors.error_exit = errorExit;
        m_errors.emit_message = emitMessage;
        m_errors.output_message = stayQuiet;
        m_progress.progress_monitor = monitorScans;
        m_cinfo.client_data = this;
    }
    ~JpegDecoder()
    {
        if (m_created)
            jpeg_destroy_decompress(&m_cinfo);
    }
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // Reads the markers up to the first scan: the size and the colour space, no pixels.
    bool readHeader(const QByteArray &bytes, qint64 maxWorkingBytes)
    {
        if (setjmp(m_jump))
            return false;
        jpeg_create_decompress(&m_cinfo);
        m_created = true;
        m_cinfo.client_data = this;
        m_cinfo.progress = &m_progress;
        // With no backing store, a need beyond this is an error instead of an allocation.
        m_cinfo.mem->max_memory_to_use =
            long(std::min<qint64>(maxWorkingBytes, std::numeric_limits<long>::max()));
        jpeg_mem_src(&m_cinfo, reinterpret_cast<const unsigned char *>(bytes.constData()),
                     static_cast<unsigned long>(bytes.size()));
        return jpeg_read_header(&m_cinfo, TRUE) == JPEG_HEADER_OK;
    }

    int width() const { return int(m_cinfo.image_width); }
    int height() const { return int(m_cinfo.image_height); }

    // Chooses the output: the smallest scale that still covers targetSide (0: full size),
    // and a colour space that lands in a QImage format as it is. Only 1/8, 2/8 and 4/8 are
    // offered: libjpeg-turbo has fast inverse DCTs for those, and the other fractions cost
    // more than decoding the whole picture (768² at 6/8: 1.3 × the full decode; at 4/8: 0.85 ×).
    bool chooseOutput(int targetSide)
    {
        if (setjmp(m_jump))
            return false;
        switch (m_cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            m_cinfo.out_color_space = JCS_GRAYSCALE;
            m_format = QImage::Format_Grayscale8;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            m_cinfo.out_color_space = JCS_CMYK; // made RGB in place afterwards
            m_format = QImage::Format_RGB32;
            break;
        default:
            // RGB32 is 0xffRRGGBB: B, G, R, A in memory on little-endian machines; the "A"
            // spaces fill that byte with 0xff, as RGB32 requires.
            m_cinfo.out_color_space =
                QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
            m_format = QImage::Format_RGB32;
            break;
        }
        m_cinfo.scale_denom = 8;
        for (const unsigned int n : {1u, 2u, 4u, 8u}) {
            m_cinfo.scale_num = n;
            jpeg_calc_output_dimensions(&m_cinfo);
            if (n == 8 || (targetSide > 0 && int(m_cinfo.output_width) >= targetSide &&
                           int(m_cinfo.output_height) >= targetSide))
                break;
        }
        return true;
    }

    QSize outputSize() const { return {int(m_cinfo.output_width), int(m_cinfo.output_height)}; }
    QImage::Format format() const { return m_format; }

    // Decodes every row into bits (bytesPerLine apart), which has room for outputSize().
    bool decompress(uchar *bits, qsizetype bytesPerLine)
    {
        if (setjmp(m_jump))
            return false;
        jpeg_start_decompress(&m_cinfo);
        const JDIMENSION rows = m_cinfo.output_height;
        auto *pointers = static_cast<JSAMPROW *>((*m_cinfo.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&m_cinfo), JPOOL_IMAGE, rows * sizeof(JSAMPROW)));
        for (JDIMENSION y = 0; y < rows; ++y)
            pointers[y] = bits + qsizetype(y) * bytesPerLine;
        while (m_cinfo.output_scanline < rows)
            jpeg_read_scanlines(&m_cinfo, pointers + m_cinfo.output_scanline,
                                rows - m_cinfo.output_scanline);
        // The rest of the file (markers after the last row, trailing bytes) is not read.
        return true;
    }

    bool isCmyk() const { return m_cinfo.out_color_space == JCS_CMYK; }
    // Adobe's CMYK, which every CMYK JPEG in practice is, stores the inks inverted.
    static void cmykToRgb32(uchar *bits, qsizetype bytesPerLine, QSize size)
    {
        for (int y = 0; y < size.height(); ++y) {
            uchar *row = bits + y * bytesPerLine;
            auto *out = reinterpret_cast<QRgb *>(row);
            for (int x = 0; x < size.width(); ++x) {
                const uchar *p = row + 4 * x;
                const int k = p[3];
                out[x] = qRgb(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
            }
        }
    }

    QString failure() const
    {
        switch (m_stop) {
        case Stop::TooManyScans:
            return QStringLiteral("the picture has more than %1 scans").arg(m_maxScans);
        case Stop::Truncated:
            return QStringLiteral("the picture is truncated");
        case Stop::OutOfBudget:
            return QStringLiteral("the picture needs more memory than its budget");
        case Stop::Stopped:
            return QStringLiteral("the decoding was stopped");
        case Stop::Error:
            return QStringLiteral("the picture cannot be decoded: %1")
                .arg(QString::fromLatin1(m_message).simplified());
        case Stop::None:
            break;
        }
        return QStringLiteral("the picture cannot be decoded");
    }

private:
    static JpegDecoder *of(j_common_ptr cinfo)
    {
        return static_cast<JpegDecoder *>(cinfo->client_data);
    }

    [[noreturn]] static void stop(j_common_ptr cinfo, Stop why)
    {
        JpegDecoder *self = of(cinfo);
        self->m_stop = why;
        std::longjmp(self->m_jump, 1);
    }

    [[noreturn]] static void errorExit(j_common_ptr cinfo)
    {
        if (cinfo->err->msg_code == JERR_NO_BACKING_STORE ||
            cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
            stop(cinfo, Stop::OutOfBudget);
        (*cinfo->err->format_message)(cinfo, of(cinfo)->m_message);
        stop(cinfo, Stop::Error);
    }

    static void stayQuiet(j_common_ptr) {}

    // Warnings are counted, never printed. The end of the data before the end of the picture
    // refuses it: libjpeg would fill the rest with grey and call it a picture.
    static void emitMessage(j_common_ptr cinfo, int level)
    {
        if (level >= 0)
            return; // trace messages
        if (cinfo->err->msg_code == JWRN_JPEG_EOF)
            stop(cinfo, Stop::Truncated);
        ++cinfo->err->num_warnings;
    }

    // Called for every row of MCUs read or written, so a new scan is seen before its first
    // row costs.
    static void monitorScans(j_common_ptr cinfo)
    {
        if (!cinfo->is_decompressor)
            return;
        const JpegDecoder *self = of(cinfo);
        if (self->m_stopFlag && self->m_stopFlag->load(std::memory_order_relaxed))
            stop(cinfo, Stop::Stopped);
        const auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > self->m_maxScans)
            stop(cinfo, Stop::TooManyScans);
    }

    jpeg_decompress_struct m_cinfo{};
    jpeg_error_mgr m_errors{};
    jpeg_progress_mgr m_progress{};
    std::jmp_buf m_jump{};
    bool m_created = false;
    int m_maxScans;
    const std::atomic<bool> *m_stopFlag;
    Stop m_stop = Stop::None;
    QImage::Format m_format = QImage::Format_RGB32;
    char m_message[JMSG_LENGTH_MAX] = {};
};

std::optional<QImage> decodeJpeg(const QByteArray &bytes, QString *error,
                                 const PictureBudget &budget, int targetSide)
{
    JpegDecoder decoder(budget.maxScans, budget.stop);
    if (!decoder.readHeader(bytes, 2 * budget.maxPixelBytes))
        return refuse(error, decoder.failure());
    // The full size counts, whatever the scale: a progressive picture keeps every
    // coefficient of it, and every scan passes over all of them.
    if (const auto problem = sizeProblem(decoder.width(), decoder.height(), 4, budget))
        return refuse(error, *problem);
    if (!decoder.chooseOutput(targetSide))
        return refuse(error, decoder.failure());
    QImage image(decoder.outputSize(), decoder.format());
    if (image.isNull())
        return refuse(error, QStringLiteral("no memory for the picture"));
    // bits() on a fresh image does not copy; the decoder writes through the pointer only.
    if (!decoder.decompress(image.bits(), image.bytesPerLine()))
        return refuse(error, decoder.failure());
    if (decoder.isCmyk())
        JpegDecoder::cmykToRgb32(image.bits(), image.bytesPerLine(), image.size());
    return image;
}

quint32 bigEndian32(const uchar *p)
{
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

// Walks the chunks from the header to IEND and checks the header's size against the budget,
// before libpng reads anything: a PNG cut short, or one that declares more pixels than it
// may, is refused here with one line (libpng would print its own complaint on standard
// error first).
std::optional<QString> pngProblem(const QByteArray &bytes, const PictureBudget &budget)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    constexpr qsizetype signatureBytes = 8;
    constexpr qsizetype chunkOverhead = 12; // length, type, CRC
    constexpr quint32 headerBytes = 13;
    if (size < signatureBytes + chunkOverhead + headerBytes ||
        QByteArrayView(bytes).sliced(signatureBytes + 4, 4) != "IHDR" ||
        bigEndian32(data + signatureBytes) != headerBytes)
        return QStringLiteral("the picture has no PNG header");
    const uchar *header = data + signatureBytes + 8;
    // A 16-bit PNG becomes 8 bytes a pixel; every picture is painted at 4 at least.
    const int bytesPerPixel = header[8] == 16 ? 8 : 4;
    if (const auto problem =
            sizeProblem(bigEndian32(header), bigEndian32(header + 4), bytesPerPixel, budget))
        return problem;
    qsizetype at = signatureBytes;
    while (size - at >= chunkOverhead) {
        const quint32 length = bigEndian32(data + at);
        if (length > quint32(size - at - chunkOverhead))
            break;
        const bool end = QByteArrayView(bytes).sliced(at + 4, 4) == "IEND";
        at += chunkOverhead + qsizetype(length);
        if (end)
            return std::nullopt;
    }
    return QStringLiteral("the picture is truncated");
}

std::optional<QImage> decodePng(const QByteArray &bytes, QString *error,
                                const PictureBudget &budget)
{
    if (const auto problem = pngProblem(bytes, budget))
        return refuse(error, *problem);
    if (budget.stop && budget.stop->load())
        return refuse(error, QStringLiteral("the decoding was stopped"));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    // Qt's own check (128 MB unless told), in whole megabytes, follows the budget.
    reader.setAllocationLimit(int((budget.maxPixelBytes + (1 << 20) - 1) >> 20));
    QImage image = reader.read();
    if (image.isNull())
        return refuse(error, QStringLiteral("the picture cannot be decoded: %1")
                                 .arg(reader.errorString().simplified()));
    return image;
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

std::optional<QImage> decodePicture(const QByteArray &bytes, QString *error,
                                    const PictureBudget &budget, int targetSide)
{
    const std::optional<PictureFormat> format = pictureFormat(bytes);
    if (!format)
        return refuse(error, QStringLiteral("not a JPEG or PNG picture"));
    return *format == PictureFormat::Jpeg ? decodeJpeg(bytes, error, budget, targetSide)
                                          : decodePng(bytes, error, budget);
}

std::optional<QImage> decodePicture(const QByteArray &bytes, QString *error, int maxSide)
{
    PictureBudget budget;
    budget.maxSide = maxSide;
    return decodePicture(bytes, error, budget);
}

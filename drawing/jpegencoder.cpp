#include "jpegencoder.h"

#include <cstdio> // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

// An output buffer kept from one encode to the next: a fresh one would be grown by copying
// and faulted in page by page each time.
struct JpegEncoder::Buffer
{
    std::unique_ptr<unsigned char[]> data;
    size_t capacity = 0;
    size_t size = 0;

    // Room for at least n bytes; what was in it is gone.
    void reserve(size_t n)
    {
        if (n > capacity) {
            data = std::make_unique_for_overwrite<unsigned char[]>(n);
            capacity = n;
        }
        size = 0;
    }
    void grow()
    {
        const size_t bigger = std::max<size_t>(capacity * 2, 64 * 1024);
        auto larger = std::make_unique_for_overwrite<unsigned char[]>(bigger);
        if (capacity > 0)
            std::memcpy(larger.get(), data.get(), capacity);
        data = std::move(larger);
        capacity = bigger;
    }
};

namespace {

using Buffer = JpegEncoder::Buffer;
using CodedRows = std::vector<std::vector<unsigned char>>;

constexpr int mcuSide = 8; // every component sampled 1x1: an MCU is one 8 x 8 block

// libjpeg reports errors by calling error_exit, which must not return; its default ends
// the process.
struct ErrorJump
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jumpOut(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1);
}

void stayQuiet(j_common_ptr) {}

struct Destination
{
    jpeg_destination_mgr manager;
    Buffer *out = nullptr;
};

void startOutput(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    if (d->out->capacity == 0)
        d->out->grow();
    d->manager.next_output_byte = d->out->data.get();
    d->manager.free_in_buffer = d->out->capacity;
}

boolean growOutput(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    const size_t full = d->out->capacity; // called with the whole buffer written
    d->out->grow();
    d->manager.next_output_byte = d->out->data.get() + full;
    d->manager.free_in_buffer = d->out->capacity - full;
    return TRUE;
}

void endOutput(j_compress_ptr cinfo)
{
    auto *d = reinterpret_cast<Destination *>(cinfo->dest);
    d->out->size = d->out->capacity - d->manager.free_in_buffer;
}

// One libjpeg compressor per thread, made on first use: making one costs more than coding
// a few rows.
class Compressor
{
public:
    Compressor()
    {
        m_cinfo.err = jpeg_std_error(&m_error.manager);
        m_error.manager.error_exit = jumpOut;
        m_error.manager.output_message = stayQuiet;
        m_destination.manager.init_destination = startOutput;
        m_destination.manager.empty_output_buffer = growOutput;
        m_destination.manager.term_destination = endOutput;
    }
    ~Compressor()
    {
        if (m_made)
            jpeg_destroy_compress(&m_cinfo);
    }
    Compressor(const Compressor &) = delete;
    Compressor &operator=(const Compressor &) = delete;

    // Baseline, 4:4:4, accurate DCT, a restart marker after every MCU row. Nothing here may
    // need a destructor: an error jumps back to the setjmp below.
    bool compress(JSAMPROW *rows, int width, int height, int quality, Buffer &out)
    {
        m_destination.out = &out;
        if (setjmp(m_error.jump)) {
            if (m_made)
                jpeg_abort_compress(&m_cinfo);
            return false;
        }
        if (!m_made) {
            jpeg_create_compress(&m_cinfo);
            m_made = true;
        }
        m_cinfo.dest = &m_destination.manager;
        m_cinfo.image_width = JDIMENSION(width);
        m_cinfo.image_height = JDIMENSION(height);
        m_cinfo.input_components = 4;
        // RGB32 is 0xffRRGGBB per pixel: B, G, R, X in memory on little-endian machines.
        m_cinfo.in_color_space =
            QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRX : JCS_EXT_XRGB;
        jpeg_set_defaults(&m_cinfo);
        jpeg_set_quality(&m_cinfo, quality, TRUE);
        for (int c = 0; c < m_cinfo.num_components; ++c) {
            m_cinfo.comp_info[c].h_samp_factor = 1;
            m_cinfo.comp_info[c].v_samp_factor = 1;
        }
        m_cinfo.dct_method = JDCT_ISLOW;
        m_cinfo.restart_in_rows = 1;
        jpeg_start_compress(&m_cinfo, TRUE);
        while (m_cinfo.next_scanline < m_cinfo.image_height)
            jpeg_write_scanlines(&m_cinfo, rows + m_cinfo.next_scanline,
                                 m_cinfo.image_height - m_cinfo.next_scanline);
        jpeg_finish_compress(&m_cinfo);
        return true;
    }

private:
    jpeg_compress_struct m_cinfo{};
    ErrorJump m_error{};
    Destination m_destination{};
    bool m_made = false;
};

Compressor &compressor()
{
    thread_local Compressor c;
    return c;
}

// Where the parts of a file from the compressor are: the frame's height field, the restart
// interval and the scan's coded data, which runs to the end-of-image marker closing the file.
struct Layout
{
    qsizetype heightField = -1;
    int restartInterval = 0;
    qsizetype scanData = -1;
};

std::optional<Layout> layoutOf(const Buffer &coded)
{
    const unsigned char *d = coded.data.get();
    const auto size = qsizetype(coded.size);
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8 || d[size - 2] != 0xFF || d[size - 1] != 0xD9)
        return std::nullopt;
    Layout layout;
    qsizetype at = 2;
    while (at + 4 <= size - 2) {
        if (d[at] != 0xFF)
            return std::nullopt;
        const int marker = d[at + 1];
        const qsizetype length = (qsizetype(d[at + 2]) << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > size - 2)
            return std::nullopt;
        if (marker == 0xC0 && length >= 8) {
            layout.heightField = at + 5;
        } else if (marker == 0xDD && length == 4) {
            layout.restartInterval = (d[at + 4] << 8) | d[at + 5];
        } else if (marker == 0xDA) {
            if (layout.heightField < 0 || layout.restartInterval <= 0)
                return std::nullopt;
            layout.scanData = at + 2 + length;
            return layout;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// Splits the scan of `coded`, `count` MCU rows, at its restart markers into rows[first...].
bool splitRows(const Buffer &coded, const Layout &layout, CodedRows &rows, int first, int count)
{
    const unsigned char *p = coded.data.get() + layout.scanData;
    const unsigned char *const end = coded.data.get() + coded.size - 2; // before end of image
    const unsigned char *segment = p;
    int row = 0;
    // In coded data 0xFF is followed by a stuffed 0x00 or is a marker.
    while (const auto *ff =
               static_cast<const unsigned char *>(std::memchr(p, 0xFF, size_t(end - p)))) {
        if (ff + 1 >= end)
            return false;
        if (ff[1] == 0x00) {
            p = ff + 2;
            continue;
        }
        if (ff[1] != 0xD0 + row % 8 || row + 1 >= count)
            return false;
        rows[size_t(first + row)].assign(segment, ff);
        ++row;
        segment = p = ff + 2;
    }
    if (row != count - 1)
        return false;
    rows[size_t(first + row)].assign(segment, end);
    return true;
}

// Where the coder copies the lines it coded, while they are still in the cache.
struct KeptLines
{
    uchar *bits = nullptr; // none: nothing is kept
    qsizetype bytesPerLine = 0;
};

// Codes MCU rows [first, end) of `source` into `out`, and their coded data into rows[first...].
std::optional<Layout> codeBand(const QImage &source, int first, int end, int quality, Buffer &out,
                               CodedRows &rows, KeptLines keep)
{
    const int top = first * mcuSide, bottom = std::min(end * mcuSide, source.height());
    thread_local std::vector<JSAMPROW> lines;
    lines.resize(size_t(bottom - top));
    for (int y = top; y < bottom; ++y)
        lines[size_t(y - top)] = const_cast<JSAMPROW>(source.constScanLine(y));
    // Quality 100 takes up to about 3 bytes a pixel; more only for noise, and then it grows.
    out.reserve(size_t(source.width()) * size_t(bottom - top) * 3 + 4096);
    if (!compressor().compress(lines.data(), source.width(), bottom - top, quality, out))
        return std::nullopt;
    const std::optional<Layout> layout = layoutOf(out);
    if (!layout || layout->restartInterval != (source.width() + mcuSide - 1) / mcuSide ||
        !splitRows(out, *layout, rows, first, end - first))
        return std::nullopt;
    if (keep.bits) {
        for (int y = top; y < bottom; ++y)
            std::memcpy(keep.bits + y * keep.bytesPerLine, source.constScanLine(y),
                        size_t(source.width()) * 4);
    }
    return layout;
}

} // namespace

JpegEncoder::JpegEncoder(bool remember) : m_remember(remember) {}

JpegEncoder::~JpegEncoder() = default;

void JpegEncoder::forget()
{
    m_previous = QImage();
    m_quality = -1;
    m_header.clear();
    m_heightField = -1;
}

void JpegEncoder::reset()
{
    forget();
    CodedRows().swap(m_rows);
    m_out.reset();
}

std::optional<QByteArray> JpegEncoder::encode(const QImage &image, int quality)
{
    m_rowsCodedLast = 0;
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 ||
        image.width() > JPEG_MAX_DIMENSION || image.height() > JPEG_MAX_DIMENSION)
        return std::nullopt;
    const QImage source = image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    const int width = source.width(), height = source.height();
    const int mcuRows = (height + mcuSide - 1) / mcuSide;
    const size_t lineBytes = size_t(width) * 4;

    const bool fresh = !m_remember || m_header.isEmpty() || m_quality != quality ||
                       m_previous.size() != source.size();
    int first = 0, end = mcuRows;
    if (fresh) {
        forget();
        m_rows.resize(size_t(mcuRows));
        if (m_remember)
            m_previous = QImage(source.size(), QImage::Format_RGB32); // null when out of memory
    } else {
        auto changed = [&](int row) {
            for (int y = row * mcuSide, last = std::min(y + mcuSide, height); y < last; ++y) {
                if (std::memcmp(source.constScanLine(y), m_previous.constScanLine(y), lineBytes))
                    return true;
            }
            return false;
        };
        while (first < mcuRows && !changed(first))
            ++first;
        while (end > first && !changed(end - 1))
            --end;
    }

    if (first < end) {
        if (!codeRows(source, first, end, quality)) {
            if (fresh) {
                reset();
                return std::nullopt;
            }
            reset(); // something unexpected in the kept rows: code them all
            return encode(image, quality);
        }
        m_rowsCodedLast = end - first;
    }
    QByteArray jpeg = assemble();

    if (m_previous.isNull())
        forget(); // the next encode codes every row
    else
        m_quality = quality;
    return jpeg;
}

bool JpegEncoder::codeRows(const QImage &source, int first, int end, int quality)
{
    const KeptLines keep{m_previous.isNull() ? nullptr : m_previous.bits(),
                         m_previous.bytesPerLine()};
    if (!m_out)
        m_out = std::make_unique<Buffer>();
    const std::optional<Layout> layout =
        codeBand(source, first, end, quality, *m_out, m_rows, keep);
    return layout && takeHeader(*m_out, layout->heightField, layout->scanData, source.height());
}

// The header every coded band of rows shares but for its height, kept with the whole image's
// height; a band whose header differs otherwise cannot join the kept rows.
bool JpegEncoder::takeHeader(const Buffer &coded, qsizetype heightField, qsizetype scanData,
                             int height)
{
    const char *d = reinterpret_cast<const char *>(coded.data.get());
    if (m_header.isEmpty()) {
        m_header = QByteArray(d, scanData);
        m_header[heightField] = char(height >> 8);
        m_header[heightField + 1] = char(height & 0xFF);
        m_heightField = heightField;
        return true;
    }
    return heightField == m_heightField && scanData == m_header.size() &&
           std::memcmp(d, m_header.constData(), size_t(heightField)) == 0 &&
           std::memcmp(d + heightField + 2, m_header.constData() + heightField + 2,
                       size_t(scanData - heightField - 2)) == 0;
}

// The kept header and rows, a restart marker between rows, RST0 to RST7 in turn.
QByteArray JpegEncoder::assemble() const
{
    qsizetype size = m_header.size() + 2 * qsizetype(m_rows.size());
    for (const auto &row : m_rows)
        size += qsizetype(row.size());
    QByteArray jpeg(size, Qt::Uninitialized);
    char *o = jpeg.data();
    std::memcpy(o, m_header.constData(), size_t(m_header.size()));
    o += m_header.size();
    for (size_t r = 0; r < m_rows.size(); ++r) {
        if (r > 0) {
            *o++ = char(0xFF);
            *o++ = char(0xD0 + (r - 1) % 8);
        }
        std::memcpy(o, m_rows[r].data(), m_rows[r].size());
        o += qsizetype(m_rows[r].size());
    }
    *o++ = char(0xFF);
    *o++ = char(0xD9);
    return jpeg;
}

std::optional<QByteArray> encodeJpeg444(const QImage &image, int quality)
{
    JpegEncoder encoder(false);
    return encoder.encode(image, quality);
}

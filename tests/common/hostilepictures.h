#pragma once

// Pictures made to cost a decoder time or memory, built byte by byte for the tests of every
// path that decodes outside bytes (the decoder, results, the history, sketchmind-render).

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <array>

namespace hostile {

inline QByteArray encoded(const QImage &image, const char *format, bool progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setProgressiveScanWrite(progressive);
    writer.write(image);
    return bytes;
}

// Something to see: a few diagonal bands.
inline QImage bands(int width, int height, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(width, height, format);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::darkBlue, std::max(1, width / 16)));
    for (int i = -height; i < width; i += std::max(4, width / 4))
        painter.drawLine(i, 0, i + height, height);
    return image;
}

// Where the marker `code` (FF code) starts, skipping over segments by their lengths; -1 when
// there is none before the first scan's data.
inline qsizetype jpegMarker(const QByteArray &jpeg, uchar code)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF) {
        if (uchar(jpeg[at + 1]) == code)
            return at;
        if (uchar(jpeg[at + 1]) == 0xDA)
            return -1;
        at += 2 + (uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]));
    }
    return -1;
}

// Appends Huffman-coded bits with JPEG's byte stuffing (FF is followed by 00).
class BitWriter
{
public:
    explicit BitWriter(QByteArray &out) : m_out(out) {}
    void put(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = (m_byte << 1) | ((bits >> i) & 1);
            if (++m_count == 8)
                flushByte();
        }
    }
    // Pads the last byte with ones, as the standard asks.
    void finish()
    {
        while (m_count != 0)
            put(1, 1);
    }

private:
    void flushByte()
    {
        m_out.append(char(m_byte));
        if (m_byte == 0xFF)
            m_out.append('\0');
        m_byte = 0;
        m_count = 0;
    }
    QByteArray &m_out;
    quint32 m_byte = 0;
    int m_count = 0;
};

// A grayscale progressive JPEG of side² pixels followed by extraScans scans that change
// nothing: each codes every AC coefficient of every block as one long run of empty blocks
// (about a dozen bytes a scan), yet costs a decoder a pass over all the blocks. With a large
// enough scan budget it is a valid picture.
inline QByteArray scanBomb(int side, int extraScans)
{
    QByteArray jpeg = encoded(bands(side, side, QImage::Format_Grayscale8), "jpeg", true);
    const qsizetype sof = jpegMarker(jpeg, 0xC2);
    Q_ASSERT(sof > 0 && uchar(jpeg[sof + 9]) == 1); // progressive, one component
    const char component = jpeg[sof + 10];
    Q_ASSERT(jpeg.endsWith("\xFF\xD9"));
    jpeg.chop(2);

    // AC table 1: the fifteen end-of-band runs EOB0..EOB14, each a 4-bit code in order.
    QByteArray table("\xFF\xC4\x00\x22\x11", 5);
    std::array<char, 16> counts{};
    counts[3] = 15;
    table.append(counts.data(), 16);
    for (int r = 0; r <= 14; ++r)
        table.append(char(r << 4));
    jpeg.append(table);

    // EOB14 (code 1110) with 14 bits of run: 2^14 + 16383 = 32767 blocks at a time.
    const int blocks = ((side + 7) / 8) * ((side + 7) / 8);
    QByteArray scan("\xFF\xDA\x00\x08\x01", 5);
    scan.append(component);
    scan.append("\x01\x01\x3F\x00", 4); // DC table 0, AC table 1; Ss 1, Se 63; Ah 0, Al 0
    BitWriter bits(scan);
    for (int left = blocks; left > 0; left -= 32767) {
        bits.put(0b1110, 4);
        bits.put(16383, 14);
    }
    bits.finish();
    for (int i = 0; i < extraScans; ++i)
        jpeg.append(scan);
    jpeg.append("\xFF\xD9");
    return jpeg;
}

// A small baseline JPEG whose header declares another size.
inline QByteArray jpegDeclaring(int width, int height)
{
    QByteArray jpeg = encoded(bands(16, 16), "jpeg");
    const qsizetype sof = jpegMarker(jpeg, 0xC0);
    Q_ASSERT(sof > 0);
    jpeg[sof + 5] = char(height >> 8);
    jpeg[sof + 6] = char(height & 0xFF);
    jpeg[sof + 7] = char(width >> 8);
    jpeg[sof + 8] = char(width & 0xFF);
    return jpeg;
}

inline quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline void appendBigEndian(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char(value >> shift));
}

inline void appendPngChunk(QByteArray &png, const char *type, const QByteArray &data)
{
    appendBigEndian(png, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    png.append(typed);
    appendBigEndian(png, crc32(typed));
}

// A well-formed PNG of a few hundred bytes whose header declares width × height RGB pixels:
// what a decoder that trusts the header would allocate, it never gets to fill.
inline QByteArray pngDeclaring(quint32 width, quint32 height)
{
    QByteArray png("\x89PNG\r\n\x1A\n", 8);
    QByteArray header;
    appendBigEndian(header, width);
    appendBigEndian(header, height);
    header.append("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, deflate, no filter, no interlace
    appendPngChunk(png, "IHDR", header);
    // qCompress is a zlib stream after a 4-byte length of Qt's own.
    appendPngChunk(png, "IDAT", qCompress(QByteArray(4096, '\0')).mid(4));
    appendPngChunk(png, "IEND", {});
    return png;
}

} // namespace hostile

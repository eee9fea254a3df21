#pragma once

#include <QByteArray>
#include <QImage>

#include <memory>
#include <optional>
#include <vector>

// Baseline JPEG with full chroma (4:4:4) through libjpeg-turbo; QImage's writer would
// subsample chroma even at quality 100.
//
// Every row of 8-pixel blocks (one MCU row at 4:4:4) is a restart interval of its own, so
// rows are coded independently of each other. A JpegEncoder keeps the last image it encoded
// and the coded data of each of its rows, and codes again only the rows that changed: a
// stroke touches a few of the 96 rows of a 768 x 768 snapshot. The file decodes to the pixels
// of a plain one-scan encode; the restart markers cost about 4 bytes a row.
//
// About 5 ms for a whole 768 x 768 image at quality 100 on this 2.6 GHz Xeon, on the
// calling thread.

// One thread at a time.
class JpegEncoder
{
public:
    // Without remember, nothing is kept from one encode to the next: every row is coded.
    explicit JpegEncoder(bool remember = true);
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder &) = delete;
    JpegEncoder &operator=(const JpegEncoder &) = delete;

    // Nothing for a null or empty image, or when the encoder fails (and the next encode then
    // codes every row).
    std::optional<QByteArray> encode(const QImage &image, int quality = 100);

    // Forgets the last image and lets go of all memory kept.
    void reset();

    // Rows coded by the last encode, for benchmarks and tests.
    int rowsCodedLast() const { return m_rowsCodedLast; }

    struct Buffer;

private:
    void forget();
    bool codeRows(const QImage &source, int first, int end, int quality);
    bool takeHeader(const Buffer &coded, qsizetype heightField, qsizetype scanData, int height);
    QByteArray assemble() const;

    bool m_remember;
    QImage m_previous; // a copy of the last image encoded, RGB32
    int m_quality = -1;
    QByteArray m_header;          // start of image to the end of the scan header, whole height
    qsizetype m_heightField = -1; // where m_header holds the image height
    std::vector<std::vector<unsigned char>> m_rows; // coded data of each MCU row
    std::unique_ptr<Buffer> m_out;                  // the compressor's output
    int m_rowsCodedLast = 0;
};

// One encode from nothing. Any thread.
std::optional<QByteArray> encodeJpeg444(const QImage &image, int quality = 100);

// The drawing file, as read at start-up. The first byte says which checksums to mend first
// (bit 0: the CRC-32 trailer of versions 1 and 2; bit 1: each record's of version 3): random
// bytes almost never carry a matching checksum, and the readers behind them are what needs
// the fuzzing.
#include "drawing.h"
#include "fuzzsupport.h"

#include <QtEndian>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if ((data[0] & 1) && file.size() >= 4)
        qToLittleEndian<quint32>(Drawing::checksum(QByteArrayView(file).chopped(4)),
                                 file.data() + file.size() - 4);
    // Version 3: after the 12-byte header, records of type, 3 bytes, u32 length, payload and
    // the CRC-32 of all but itself.
    for (qsizetype at = 12; (data[0] & 2) && at + 8 <= file.size();) {
        const quint32 length = qFromLittleEndian<quint32>(file.constData() + at + 4);
        if (quint64(length) + 12 > quint64(file.size() - at))
            break;
        qToLittleEndian<quint32>(Drawing::checksum(QByteArrayView(file).sliced(at, 8 + length)),
                                 file.data() + at + 8 + length);
        at += 12 + qsizetype(length);
    }
    QString error;
    if (const std::optional<Drawing> drawing = Drawing::fromData(file, &error)) {
        // What was read must write back to bytes that read back the same.
        const QByteArray written = drawing->dataRepresentation();
        const std::optional<Drawing> again = Drawing::fromData(written);
        if (!again || again->dataRepresentation() != written)
            __builtin_trap();
    }
    return 0;
}

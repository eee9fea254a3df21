// The drawing file, as read at start-up. The first byte says whether to mend the CRC-32
// trailer first: random bytes almost never carry a matching checksum, and the stroke reader
// behind it is what needs the fuzzing.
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

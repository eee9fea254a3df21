// A kept picture's file, as the history reads it at start: the entry, then its picture's
// thumbnail within the decoding budget. The first byte says whether to mend the CRC-32
// trailer first: random bytes almost never carry a matching checksum, and the fields behind
// it are what needs the fuzzing.
#include "fuzzsupport.h"
#include "historyentry.h"
#include "historystore.h"

#include <QtEndian>

#include <zlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    if (size == 0)
        return 0;
    QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if ((data[0] & 1) && file.size() >= 4) {
        const auto *body = reinterpret_cast<const Bytef *>(file.constData());
        qToBigEndian(quint32(crc32(crc32(0, nullptr, 0), body, uInt(file.size() - 4))),
                     file.data() + file.size() - 4);
    }
    QString error;
    const std::optional<HistoryEntry> entry = HistoryFile::decode(file, &error);
    if (!entry)
        return 0;
    // What was read must write back to the same bytes.
    if (HistoryFile::encode(*entry) != file)
        __builtin_trap();
    (void)HistoryStore::makeThumbnail(entry->picture, &error);
    return 0;
}

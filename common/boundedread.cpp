#include "boundedread.h"

#include <QIODevice>

#include <algorithm>

std::optional<QByteArray> readAtMost(QIODevice &device, qint64 maxBytes)
{
    constexpr qint64 kChunk = 64 * 1024;
    const qint64 announced =
        device.isSequential() ? device.bytesAvailable() : device.size() - device.pos();
    QByteArray bytes = device.read(std::clamp<qint64>(announced, 0, maxBytes) + 1);
    // A device that grew, or a sequential one with more to come.
    while (bytes.size() <= maxBytes) {
        const QByteArray more = device.read(std::min(kChunk, maxBytes + 1 - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    if (bytes.size() > maxBytes)
        return std::nullopt;
    return bytes;
}

#pragma once

#include <QByteArray>

#include <optional>

class QIODevice;

// What is left on a device, if it is at most maxBytes; nothing when there is more (the bytes
// read so far are dropped). QIODevice::read(n) reserves n bytes before it reads, so a file
// read with its limit as n reserved the whole limit (256 MiB for a drawing), whatever the
// file held; this asks for what the file says it holds, plus one byte to see that it ends
// there. A read error ends the bytes early: check the device's error.
std::optional<QByteArray> readAtMost(QIODevice &device, qint64 maxBytes);

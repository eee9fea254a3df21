#pragma once

#include <QString>

// Writes one line to standard output and flushes it, so that lines from a process that is
// killed afterwards are not lost in a buffer.
void consoleLine(const QString &line);

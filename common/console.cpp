#include "console.h"

#include <cstdio>
#include <mutex>

void printConsoleLine(const QString &line)
{
    static std::mutex mutex;
    const QByteArray bytes = oneLine(line, line.size()).toUtf8() + '\n';
    std::lock_guard lock(mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString oneLine(const QString &text, qsizetype maxLength)
{
    QString result = text.left(maxLength);
    for (QChar &c : result) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return result;
}

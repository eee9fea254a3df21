// The settings file, as read at start: what the store's check takes, Qt's INI reader must
// read without a FormatError (Qt 6.4 reports one for a byte order mark and reads the file all
// the same, so that is taken off first). A disagreement means the check lets through a file
// Qt would read with losses.
#include "fuzzsupport.h"
#include "userdefaults.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::setUp();
    QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    if (UserDefaults::fileProblem(bytes))
        return 0;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), bytes.size()) != bytes.size())
        return 0;
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    for (const QString &key : settings.allKeys())
        (void)settings.value(key);
    if (settings.status() == QSettings::FormatError)
        __builtin_trap();
    return 0;
}

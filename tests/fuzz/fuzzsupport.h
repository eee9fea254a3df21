#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstddef>
#include <cstdint>

// Shared by the fuzz targets and the replay driver: a quiet Qt with an application object
// (image plugins are found through it) and the input as a QByteArray without a copy.
namespace fuzz {

inline void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Decoders warn about every corrupt input; millions of lines help no one.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    // Our own lines too: the console handler would otherwise be installed over this one.
    QLoggingCategory::setFilterRules(QStringLiteral("sketchmind.*=false"));
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

inline QByteArray bytes(const std::uint8_t *data, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzz

#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

#include <optional>

// One kept picture: its own encoded bytes (JPEG or PNG, exactly as the service sent them) and
// what it was made from. `sequence` orders entries (larger is newer) and names the file, so
// a clock set back never reorders the history; `time` is only shown.
struct HistoryEntry
{
    QString id; // the file's base name; 16 lower-case hex digits of `sequence`
    quint64 sequence = 0;
    QByteArray picture;
    QString prompt;
    double strength = 0;
    qint64 seed = 0;
    qint64 timeMs = 0; // milliseconds since the Unix epoch, UTC

    // Made from `picture` off the GUI thread; null until then. Never written to disk.
    QImage thumbnail;

    static QString idForSequence(quint64 sequence);
    static bool isValidId(const QString &id);
};

// The file of one entry, "<id>.entry": magic "SMHE", format version, the fields in
// big-endian, the prompt as UTF-8 and the picture, each after its byte length, and a CRC-32
// (ISO 3309) of everything before it.
namespace HistoryFile {
inline constexpr const char *suffix = ".entry";
inline constexpr qsizetype maxPromptBytes = 1024 * 1024;
inline constexpr qsizetype maxPictureBytes = 64 * 1024 * 1024;
// Header, fields, both lengths, both maxima and the trailer: a larger file is refused unread.
qsizetype maxFileSize();

QByteArray encode(const HistoryEntry &entry);
// Strict: a wrong magic or version, a length past the end, trailing bytes, a checksum
// mismatch, a prompt that is not UTF-8, a balance outside 0..1 or an empty picture is refused
// with a one-line reason in *error. Whether the picture decodes is the store's check. The id
// is left empty: it comes from the file name.
std::optional<HistoryEntry> decode(QByteArrayView bytes, QString *error = nullptr);
} // namespace HistoryFile

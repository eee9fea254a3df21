#pragma once

#include "historyentry.h"
#include "worker.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// The kept pictures on disk: one file per entry in one folder. Every read, decode, write and
// removal runs on one worker thread, in the order asked for; the GUI thread never waits on
// the disk. Signals and printed lines arrive on the store's own thread.
//
// A file is written whole (a temporary file renamed over the target), so a crash or a full
// disk leaves the old file or none, never half of one. A file that cannot be read back is
// skipped with one printed line and left where it is; it never stops the others.
class HistoryStore : public QObject
{
    Q_OBJECT

public:
    using Printer = std::function<void(const QString &)>;

    // Longest side of a thumbnail, in pixels. The picture is stretched to a square, as the
    // result square shows it.
    static constexpr int thumbnailSide = 192;

    explicit HistoryStore(QString folder, QObject *parent = nullptr);
    // Waits for the file writes already queued (a few at most): nothing kept is lost. Decoding
    // waits for nothing: the load stops at the entry it is reading, a picture being decoded
    // gives up at its next row of blocks, and the writes skip their thumbnails.
    ~HistoryStore() override;

    // <application data>/history, or empty when the user has no data folder.
    static QString defaultFolder();
    QString folder() const { return m_folder; }

    // The console (sketchmind.history) unless a test swaps it.
    void setPrinter(Printer printer);

    // Returns at once; loaded() follows with every readable entry, newest first, each with its
    // thumbnail. Costs one picture decode per entry (about 1 ms for a 768² JPEG, decoded at a
    // quarter of its side) on the worker. An entry whose picture does not decode within the
    // budget (picturedecoder.h) is skipped like a damaged one.
    void load();
    // Returns at once. Decodes the picture for its thumbnail and writes the file;
    // thumbnailReady() follows, or refused() when the bytes are not a JPEG or PNG picture (then
    // nothing is written), then written() with the outcome. A failed write prints one line;
    // the entry stays usable in memory, to be written again.
    void write(const HistoryEntry &entry);
    // Returns at once; removes the files of these entries.
    void remove(const QStringList &ids);
    // Returns at once. Decodes a kept picture for a square of `side` device pixels (0: at
    // full size); pictureDecoded() follows, unless another decode was asked for before this
    // one began (only the latest choice counts) or the store is closing.
    void decode(const QString &id, const QByteArray &picture, int side);

    // Blocks until every queued job has run, then delivers their signals. For tests and
    // for shutting down.
    void waitForIdle();

    // The blocking parts, safe on any thread; each failure gives one line in *lines. Once
    // *stop is true, reading ends with the entries read so far.
    static QList<HistoryEntry> readFolder(const QString &folder, QStringList *lines,
                                          const std::atomic<bool> *stop = nullptr);
    static QImage makeThumbnail(const QByteArray &picture, QString *error,
                                const std::atomic<bool> *stop = nullptr);
    static bool writeFile(const QString &folder, const HistoryEntry &entry, QString *error);

signals:
    void loaded(const QList<HistoryEntry> &entries);
    void thumbnailReady(const QString &id, const QImage &thumbnail);
    void refused(const QString &id, const QString &reason);
    // The entry's file was written (an empty error) or not (a one-line reason).
    void written(const QString &id, const QString &error);
    // The picture, or a null image and the one-line reason it was refused.
    void pictureDecoded(const QString &id, const QImage &image, const QString &error);

private:
    void print(const QStringList &lines);

    QString m_folder;
    Printer m_printer;
    std::atomic<quint64> m_decodeGeneration{0};
    Worker m_worker; // last: its jobs use the members above until it has stopped
};

#pragma once

#include "historyentry.h"
#include "worker.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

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
    // Waits for the jobs already queued (a few file writes at most): nothing asked for is lost.
    ~HistoryStore() override;

    // <application data>/history, or empty when the user has no data folder.
    static QString defaultFolder();
    QString folder() const { return m_folder; }

    // printConsoleLine unless a test swaps it.
    void setPrinter(Printer printer);

    // Returns at once; loaded() follows with every readable entry, newest first, each with its
    // thumbnail. Costs one picture decode per entry (a few ms each) on the worker.
    void load();
    // Returns at once. Decodes the picture for its thumbnail and writes the file;
    // thumbnailReady() follows, or refused() when the bytes are not a JPEG or PNG picture (then
    // nothing is written). A failed write prints one line; the entry stays usable in memory.
    void write(const HistoryEntry &entry);
    // Returns at once; removes the files of these entries.
    void remove(const QStringList &ids);

    // Blocks until every queued job has run, then delivers their signals. For tests and
    // for shutting down.
    void waitForIdle();

    // The blocking parts, safe on any thread; each failure gives one line in *lines.
    static QList<HistoryEntry> readFolder(const QString &folder, QStringList *lines);
    static QImage makeThumbnail(const QByteArray &picture, QString *error);
    static bool writeFile(const QString &folder, const HistoryEntry &entry, QString *error);

signals:
    void loaded(const QList<HistoryEntry> &entries);
    void thumbnailReady(const QString &id, const QImage &thumbnail);
    void refused(const QString &id, const QString &reason);

private:
    void print(const QStringList &lines);

    QString m_folder;
    Printer m_printer;
    Worker m_worker; // last: its jobs use the members above until it has stopped
};

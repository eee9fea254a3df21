#pragma once

#include "console.h"
#include "drawing.h"
#include "drawingfile.h"
#include "worker.h"

#include <QList>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

// The drawing file on disk, kept as a journal (drawingfile.h). Each write appends the records
// of its changes and syncs them (fdatasync): its cost follows the change, not the drawing.
// Once the records after the first outgrow it, or when the file is of an earlier version or
// its end was dropped on reading, the write rewrites the file as one Document record instead,
// atomically (a temporary file renamed over it, as QSaveFile does). Synchronous; one thread
// at a time.
class DrawingJournal
{
public:
    explicit DrawingJournal(QString path);
    ~DrawingJournal();
    DrawingJournal(const DrawingJournal &) = delete;
    DrawingJournal &operator=(const DrawingJournal &) = delete;

    // What the file holds, as read; nothing when there is no file to keep (the first write
    // then makes a fresh one).
    void open(std::optional<DrawingFile::Contents> stored);
    // Applies `changes` to the drawing and saves them. False with a one-line reason when the
    // file could not be written: the drawing has the changes all the same, whatever reached
    // the file is cut back off, and the next write rewrites the file whole.
    bool write(const QList<DrawingChange> &changes, QString *error);

    const Drawing &drawing() const { return m_drawing; }
    const QString &path() const { return m_path; }
    // Bytes of whole records in the file.
    qint64 fileSize() const { return m_fileSize; }
    // Bytes written since construction, for benchmarks.
    quint64 bytesWritten() const { return m_bytesWritten; }

private:
    bool append(const QByteArray &records, QString *error);
    bool rewrite(QString *error);
    void closeFile();

    QString m_path;
    Drawing m_drawing;
    qint64 m_fileSize = 0;
    qint64 m_firstRecordSize = 0;
    // The size a Document record of m_drawing would have, kept up to date change by change.
    qint64 m_documentSize = 0;
    bool m_rewrite = true;
    int m_fd = -1;
    quint64 m_bytesWritten = 0;
};

// Writes the drawing file on its own worker ("sketchmind-drawing-writer", nice 10 on Linux:
// the file can wait a few milliseconds, the snapshot encode and the request it feeds should
// not). Changes are appended in the order handed in; a long queue is written in one go, and
// collapses into one Document record when that is smaller. Nothing touches the file until
// open() says what it holds: changes made meanwhile wait, and are written on top of it.
// Each write prints one line: "Drawing saved successfully to <url>" (a debug line) or "Error
// saving drawing: <reason>" (an error line, left out when the write before failed the same
// way).
//
// A write that fails loses nothing: the journal keeps every change, and the next write (a new
// change, or retry()) rewrites the file whole.
class DrawingWriter
{
public:
    static constexpr int backgroundNice = 10;
    using Printer = std::function<void(ConsoleLevel level, const QString &line)>;
    // Called on the writer's thread after each write: an empty reason when the file holds
    // every change handed in so far, else the one-line reason it does not.
    using StatusHandler = std::function<void(const QString &error)>;

    // An empty path: there is no data directory; every write says so.
    explicit DrawingWriter(QString path, Printer printer, StatusHandler status = {});
    // Writes what is pending, once the file is open, and tries once more a write that failed.
    // Otherwise (the stored file was neither read nor moved aside) nothing is written over
    // it, and one line says so.
    ~DrawingWriter();
    DrawingWriter(const DrawingWriter &) = delete;
    DrawingWriter &operator=(const DrawingWriter &) = delete;

    // Any thread; the first call counts.
    void open(std::optional<DrawingFile::Contents> stored);
    bool isOpen() const;
    // Any thread.
    void append(QList<DrawingChange> changes);
    // After a failed write: writes the drawing again, whole, even with no new change.
    // Nothing when the last write went through. Any thread.
    void retry();
    // The last write failed, and no write has gone through since.
    bool hasFailed() const;
    // Blocks until every change handed in is written (unless the file is not open yet).
    void waitForIdle();

    // How many writes ran; for tests.
    quint64 writeCount() const;
    // The journal's own counters, for benchmarks: only once idle.
    const DrawingJournal &journal() const { return m_journal; }

private:
    // With m_mutex held.
    void schedule();
    void writePending();

    Printer m_printer;
    StatusHandler m_status;
    DrawingJournal m_journal; // the worker's
    mutable std::mutex m_mutex;
    QList<DrawingChange> m_pending;
    std::optional<std::optional<DrawingFile::Contents>> m_opening;
    bool m_open = false;
    bool m_scheduled = false;
    bool m_failed = false;
    bool m_retry = false;
    QString m_lastError; // the worker's
    quint64 m_writeCount = 0;
    Worker m_worker; // last: its jobs use the members above until it has stopped
};

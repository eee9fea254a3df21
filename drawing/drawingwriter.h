#pragma once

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
// Each write prints one line: "Drawing saved successfully to <url>" or "Error saving
// drawing: <reason>".
class DrawingWriter
{
public:
    static constexpr int backgroundNice = 10;
    using Printer = std::function<void(const QString &)>;

    // An empty path: there is no data directory; every write says so.
    explicit DrawingWriter(QString path, Printer printer);
    // Writes what is pending, once the file is open. Otherwise (the stored file was neither
    // read nor moved aside) nothing is written over it, and one line says so.
    ~DrawingWriter();
    DrawingWriter(const DrawingWriter &) = delete;
    DrawingWriter &operator=(const DrawingWriter &) = delete;

    // Any thread; the first call counts.
    void open(std::optional<DrawingFile::Contents> stored);
    bool isOpen() const;
    // Any thread.
    void append(QList<DrawingChange> changes);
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
    DrawingJournal m_journal; // the worker's
    mutable std::mutex m_mutex;
    QList<DrawingChange> m_pending;
    std::optional<std::optional<DrawingFile::Contents>> m_opening;
    bool m_open = false;
    bool m_scheduled = false;
    quint64 m_writeCount = 0;
    Worker m_worker; // last: its jobs use the members above until it has stopped
};

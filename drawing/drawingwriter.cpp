#include "drawingwriter.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

DrawingJournal::DrawingJournal(QString path) : m_path(std::move(path))
{
    m_documentSize = DrawingFile::documentRecordSize(m_drawing);
}

DrawingJournal::~DrawingJournal()
{
    closeFile();
}

void DrawingJournal::closeFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void DrawingJournal::open(std::optional<DrawingFile::Contents> stored)
{
    closeFile();
    if (!stored) {
        m_drawing = Drawing();
        m_fileSize = 0;
        m_firstRecordSize = 0;
        m_rewrite = true;
    } else {
        m_drawing = std::move(stored->drawing);
        m_fileSize = stored->validLength;
        m_firstRecordSize = stored->firstRecordLength;
        // Appending after bytes that were dropped, or to an earlier version, would make a
        // file nobody can read.
        m_rewrite = stored->version != DrawingFile::currentVersion || !stored->dropped.isEmpty();
    }
    m_documentSize = DrawingFile::documentRecordSize(m_drawing);
}

bool DrawingJournal::write(const QList<DrawingChange> &changes, QString *error)
{
    QByteArray records;
    qsizetype recordBytes = 0;
    for (const DrawingChange &change : changes)
        recordBytes += DrawingFile::changeRecordSize(change);
    const bool rewriteWhole =
        m_rewrite ||
        m_fileSize - DrawingFile::headerSize - m_firstRecordSize + recordBytes > m_firstRecordSize;
    if (!rewriteWhole)
        records.reserve(recordBytes);
    for (const DrawingChange &change : changes) {
        // The Document record's size follows the drawing without measuring it anew.
        switch (change.kind) {
        case DrawingChange::Kind::AddStroke:
            m_documentSize += DrawingFile::changeRecordSize(change) - DrawingFile::recordOverhead;
            break;
        case DrawingChange::Kind::RemoveLastStroke:
            if (!m_drawing.strokes.isEmpty())
                m_documentSize -= DrawingFile::changeRecordSize(
                                      DrawingChange::addStroke(m_drawing.strokes.constLast())) -
                                  DrawingFile::recordOverhead;
            break;
        case DrawingChange::Kind::SetPicture:
            m_documentSize += (change.picture ? change.picture->bytes().size() : 0) -
                              (m_drawing.picture ? m_drawing.picture->bytes().size() : 0);
            break;
        case DrawingChange::Kind::Clear:
        case DrawingChange::Kind::Replace:
            break;
        }
        if (!change.applyTo(m_drawing))
            continue; // nothing to take back: nothing to record either
        if (change.kind == DrawingChange::Kind::Clear ||
            change.kind == DrawingChange::Kind::Replace)
            m_documentSize = DrawingFile::documentRecordSize(m_drawing);
        if (!rewriteWhole)
            records += DrawingFile::changeRecord(change);
    }
    if (rewriteWhole ? rewrite(error) : append(records, error))
        return true;
    // What did not reach the file is only in m_drawing now: the next write must be whole.
    m_rewrite = true;
    return false;
}

bool DrawingJournal::append(const QByteArray &records, QString *error)
{
    if (records.isEmpty())
        return true;
    if (m_fd < 0) {
        m_fd = ::open(QFile::encodeName(m_path).constData(), O_WRONLY | O_CLOEXEC);
        if (m_fd < 0) {
            *error = systemError(errno);
            m_rewrite = true;
            return false;
        }
    }
    qsizetype done = 0;
    while (done < records.size()) {
        const ssize_t n = ::pwrite(m_fd, records.constData() + done, size_t(records.size() - done),
                                   off_t(m_fileSize + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = systemError(n < 0 ? errno : ENOSPC);
            // A part of a record is dropped on reading anyway; cutting it off keeps the file
            // appendable by the next write's rewrite.
            [[maybe_unused]] const int cut = ::ftruncate(m_fd, off_t(m_fileSize));
            closeFile();
            m_rewrite = true;
            return false;
        }
        done += n;
    }
    if (::fdatasync(m_fd) != 0) {
        *error = systemError(errno);
        closeFile();
        m_rewrite = true;
        return false;
    }
    m_fileSize += records.size();
    m_bytesWritten += quint64(records.size());
    return true;
}

bool DrawingJournal::rewrite(QString *error)
{
    closeFile();
    if (m_path.isEmpty()) {
        *error = QStringLiteral("no data directory");
        return false;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *error = QStringLiteral("cannot create the folder ") + folder;
        return false;
    }
    const QByteArray document = DrawingFile::documentRecord(m_drawing);
    // A crash, a kill or a full disk mid-write leaves the previous file, never half of one.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray header = DrawingFile::header();
    if (file.write(header) != header.size() || file.write(document) != document.size()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    m_fileSize = header.size() + document.size();
    m_firstRecordSize = document.size();
    m_documentSize = document.size();
    m_rewrite = false;
    m_bytesWritten += quint64(m_fileSize);
    return true;
}

DrawingWriter::DrawingWriter(QString path, Printer printer, StatusHandler status)
    : m_printer(std::move(printer)), m_status(std::move(status)), m_journal(std::move(path)),
      m_worker(QStringLiteral("sketchmind-drawing-writer"), backgroundNice)
{}

DrawingWriter::~DrawingWriter()
{
    std::lock_guard lock(m_mutex);
    if (!m_open && !m_opening && !m_pending.isEmpty() && m_printer)
        m_printer(ConsoleLevel::Error,
                  QStringLiteral("Error saving drawing: the stored drawing was neither read "
                                 "nor moved aside, so it was not written over"));
    // The folder may be writable again by now: one last try at what failed.
    if (m_failed && m_open && !m_scheduled) {
        m_retry = true;
        m_scheduled = true;
        m_worker.post([this] { writePending(); });
    }
    // The worker writes what is scheduled as it stops.
}

void DrawingWriter::open(std::optional<DrawingFile::Contents> stored)
{
    std::lock_guard lock(m_mutex);
    if (m_open || m_opening)
        return;
    m_opening = std::move(stored);
    m_scheduled = true;
    m_worker.post([this] { writePending(); });
}

bool DrawingWriter::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open || m_opening;
}

void DrawingWriter::append(QList<DrawingChange> changes)
{
    if (changes.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    m_pending += std::move(changes);
    schedule();
}

void DrawingWriter::retry()
{
    std::lock_guard lock(m_mutex);
    if (!m_failed || !m_open)
        return;
    m_retry = true;
    if (m_scheduled)
        return;
    m_scheduled = true;
    m_worker.post([this] { writePending(); });
}

bool DrawingWriter::hasFailed() const
{
    std::lock_guard lock(m_mutex);
    return m_failed;
}

void DrawingWriter::schedule()
{
    if (m_scheduled || !m_open || m_pending.isEmpty())
        return;
    m_scheduled = true;
    m_worker.post([this] { writePending(); });
}

void DrawingWriter::writePending()
{
    QList<DrawingChange> changes;
    std::optional<std::optional<DrawingFile::Contents>> opening;
    bool again = false;
    {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        opening = std::exchange(m_opening, std::nullopt);
        if (opening)
            m_open = true;
        changes.swap(m_pending);
        again = std::exchange(m_retry, false);
    }
    if (opening)
        m_journal.open(std::move(*opening));
    if (changes.isEmpty() && !again)
        return;
    QString error;
    const bool ok = m_journal.write(changes, &error);
    if (m_printer) {
        if (m_journal.path().isEmpty())
            m_printer(ConsoleLevel::Error,
                      QStringLiteral("Error: Couldn't find the data directory."));
        else if (ok)
            m_printer(ConsoleLevel::Debug, QStringLiteral("Drawing saved successfully to ") +
                                               QUrl::fromLocalFile(m_journal.path()).toString());
        else if (error != m_lastError) // retried every few seconds: said once
            m_printer(ConsoleLevel::Error, QStringLiteral("Error saving drawing: ") + error);
    }
    m_lastError = ok ? QString() : error;
    {
        std::lock_guard lock(m_mutex);
        m_failed = !ok;
        ++m_writeCount;
    }
    if (m_status)
        m_status(ok ? QString() : error);
}

void DrawingWriter::waitForIdle()
{
    m_worker.waitForIdle();
}

quint64 DrawingWriter::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

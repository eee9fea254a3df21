#include "drawingwriter.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

DrawingWriter::DrawingWriter(WriteFunction write) : m_write(std::move(write))
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(QStringLiteral("sketchmind-drawing-writer"));
    m_thread->start();
}

DrawingWriter::~DrawingWriter()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_held = false; // a quit writes what is pending
    }
    m_changed.notify_all();
    m_thread->wait();
}

void DrawingWriter::save(Drawing drawing)
{
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(drawing);
    }
    m_changed.notify_all();
}

void DrawingWriter::setHeld(bool held)
{
    {
        std::lock_guard lock(m_mutex);
        m_held = held;
    }
    m_changed.notify_all();
}

void DrawingWriter::waitForIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_writing && (!m_pending || m_held); });
}

quint64 DrawingWriter::writeCount() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCount;
}

void DrawingWriter::run()
{
#ifdef Q_OS_LINUX
    // The file can wait a few milliseconds; the snapshot encode and the request it feeds
    // should not, and on two cores they compete with this thread for the CPU.
    setpriority(PRIO_PROCESS, id_t(gettid()), backgroundNice);
#endif
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return (m_pending && !m_held) || m_stopping; });
        if (!m_pending || m_held) // stopping with nothing left to write
            return;
        const Drawing drawing = *std::exchange(m_pending, std::nullopt);
        m_writing = true;
        lock.unlock();
        m_write(drawing);
        lock.lock();
        m_writing = false;
        ++m_writeCount;
        m_changed.notify_all();
    }
}

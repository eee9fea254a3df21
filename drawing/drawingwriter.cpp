#include "drawingwriter.h"

DrawingWriter::DrawingWriter(WriteFunction write)
    : m_write(std::move(write)),
      m_worker(QStringLiteral("sketchmind-drawing-writer"), backgroundNice)
{}

DrawingWriter::~DrawingWriter()
{
    std::lock_guard lock(m_mutex);
    m_held = false; // a quit writes what is pending
    schedule();
}

void DrawingWriter::save(Drawing drawing)
{
    std::lock_guard lock(m_mutex);
    m_pending = std::move(drawing);
    schedule();
}

void DrawingWriter::setHeld(bool held)
{
    std::lock_guard lock(m_mutex);
    m_held = held;
    schedule();
}

void DrawingWriter::schedule()
{
    if (m_scheduled || m_held || !m_pending)
        return;
    m_scheduled = true;
    m_worker.post([this] { writePending(); });
}

void DrawingWriter::writePending()
{
    std::optional<Drawing> drawing;
    {
        std::lock_guard lock(m_mutex);
        m_scheduled = false;
        if (m_held)
            return;
        drawing = std::exchange(m_pending, std::nullopt);
    }
    if (!drawing)
        return;
    m_write(*drawing);
    std::lock_guard lock(m_mutex);
    ++m_writeCount;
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

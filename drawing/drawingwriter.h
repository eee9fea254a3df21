#pragma once

#include "drawing.h"
#include "worker.h"

#include <functional>
#include <mutex>
#include <optional>

// Writes the drawing file on its own worker ("sketchmind-drawing-writer"). Only the latest
// drawing handed in and not yet started is kept: a burst of changes costs one write, not one
// per change. Serialising, checksumming and syncing the file all happen on that thread,
// which runs at a lower priority (nice 10 on Linux) than the rest of the application.
class DrawingWriter
{
public:
    static constexpr int backgroundNice = 10;

    // Called on the writer thread for each write, with the drawing to write.
    using WriteFunction = std::function<void(const Drawing &)>;

    explicit DrawingWriter(WriteFunction write);
    // Waits for the write in progress and the one pending, if any.
    ~DrawingWriter();
    DrawingWriter(const DrawingWriter &) = delete;
    DrawingWriter &operator=(const DrawingWriter &) = delete;

    // Replaces whatever is pending. Any thread.
    void save(Drawing drawing);
    // Held writes wait (still coalescing) until released. Any thread.
    void setHeld(bool held);
    // Blocks until nothing is pending (unless held) and no write is running.
    void waitForIdle();

    // How many writes ran; for tests.
    quint64 writeCount() const;

private:
    // With m_mutex held.
    void schedule();
    void writePending();

    WriteFunction m_write;
    mutable std::mutex m_mutex;
    std::optional<Drawing> m_pending;
    bool m_scheduled = false;
    bool m_held = false;
    quint64 m_writeCount = 0;
    Worker m_worker; // last: its jobs use the members above until it has stopped
};

#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QThread;

// One named background thread that runs the jobs posted to it, one at a time, in the order
// they were posted. The one way this application moves work off the GUI thread: the drawing's
// snapshots and restores, its file, the canvas's re-render, the live pictures' decoding, the
// picture history and the image saver each own one.
//
// A job reports back with QMetaObject::invokeMethod on an object of the GUI thread; a report
// to an object deleted meanwhile is dropped by Qt. Destruction raises stopping() and then
// runs every job already posted, so a write asked for is never lost; a long job that may be
// abandoned (a render nobody will show) checks stopping() and returns early.
class Worker
{
public:
    // `niceness` above 0 lowers the thread's priority by that many Linux nice levels below the
    // process's own: for work that can wait a few milliseconds while the GUI thread and the
    // request it feeds cannot.
    explicit Worker(const QString &threadName, int niceness = 0);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // Any thread, also from a job of this worker.
    void post(std::function<void()> job);
    // Blocks until every job posted before the call has run. Not from this worker's jobs.
    void waitForIdle();

    // Raised when destruction begins; read it from jobs (any thread).
    bool isStopping() const { return m_stopping.load(std::memory_order_relaxed); }
    const std::atomic<bool> &stopping() const { return m_stopping; }

    // Whether the calling thread is this worker's.
    bool isCurrentThread() const;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    bool m_running = false;
    bool m_finish = false;
    std::atomic<bool> m_stopping = false;
    int m_niceness;
    std::unique_ptr<QThread> m_thread; // last: starts once the rest is built
};

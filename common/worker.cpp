#include "worker.h"

#include <QThread>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

Worker::Worker(const QString &threadName, int niceness) : m_niceness(niceness)
{
    m_thread.reset(QThread::create([this] { run(); }));
    m_thread->setObjectName(threadName);
    m_thread->start();
}

Worker::~Worker()
{
    m_stopping = true;
    {
        std::lock_guard lock(m_mutex);
        m_finish = true;
    }
    m_changed.notify_all();
    m_thread->wait();
}

void Worker::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_changed.notify_all();
}

void Worker::waitForIdle()
{
    Q_ASSERT(!isCurrentThread());
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return m_jobs.empty() && !m_running; });
}

bool Worker::isCurrentThread() const
{
    return QThread::currentThread() == m_thread.get();
}

void Worker::run()
{
#ifdef Q_OS_LINUX
    if (m_niceness > 0) {
        // Relative to the process's own: nice 19 is the lowest there is.
        const id_t thread = id_t(gettid());
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, thread);
        if (errno == 0)
            setpriority(PRIO_PROCESS, thread, std::min(19, current + m_niceness));
    }
#endif
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_jobs.empty() || m_finish; });
        if (m_jobs.empty())
            return; // finishing with nothing left
        std::function<void()> job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        job();
        job = nullptr; // its captures go here, not under the lock
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

#include "credentialsthread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <condition_variable>
#include <mutex>

namespace {

thread_local QNetworkAccessManager *t_network = nullptr;

class CredentialsThread final : public QThread
{
public:
    QObject *waitForContext()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_context != nullptr; });
        return m_context;
    }

protected:
    void run() override
    {
        // Both live on this thread's stack, so they are destroyed here, with their pending
        // replies and queued calls, when the event loop ends.
        QObject context;
        QNetworkAccessManager network;
        t_network = &network;
        {
            std::lock_guard lock(m_mutex);
            m_context = &context;
        }
        m_ready.notify_all();
        exec();
        // Lookups cut short by the shutdown end silently, not as errors on the console.
        const QList<QNetworkReply *> replies = network.findChildren<QNetworkReply *>();
        for (QNetworkReply *reply : replies)
            reply->blockSignals(true);
        t_network = nullptr;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QObject *m_context = nullptr;
};

std::mutex g_mutex;
CredentialsThread *g_thread = nullptr;
QObject *g_context = nullptr;
// Set while the thread is being joined: work queued from its last tasks is dropped instead of
// starting a new thread during shutdown.
bool g_stopping = false;

void stopCredentialsThread()
{
    CredentialsThread *thread = nullptr;
    {
        std::lock_guard lock(g_mutex);
        thread = g_thread;
        g_thread = nullptr;
        g_context = nullptr;
        g_stopping = thread != nullptr;
    }
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread;
    std::lock_guard lock(g_mutex);
    g_stopping = false;
}

// Caller holds g_mutex. False while the thread is being stopped.
bool ensureStarted()
{
    if (g_thread)
        return true;
    if (g_stopping)
        return false;
    Q_ASSERT_X(QCoreApplication::instance(), "credentials thread",
               "a QCoreApplication must exist before the credentials layer is used");
    g_thread = new CredentialsThread;
    g_thread->setObjectName(QStringLiteral("credentials"));
    g_thread->start();
    g_context = g_thread->waitForContext();
    qAddPostRoutine(stopCredentialsThread);
    return true;
}

} // namespace

QThread *credentialsThread()
{
    std::lock_guard lock(g_mutex);
    ensureStarted();
    return g_thread; // null while stopping
}

void runOnCredentialsThread(std::function<void()> task)
{
    // Posting under the lock keeps the context alive until the event is queued; the stop
    // routine clears it under the same lock before it quits the thread.
    std::lock_guard lock(g_mutex);
    if (!ensureStarted())
        return;
    QMetaObject::invokeMethod(g_context, std::move(task), Qt::QueuedConnection);
}

QNetworkAccessManager *credentialsNetworkAccess()
{
    Q_ASSERT(t_network);
    return t_network;
}

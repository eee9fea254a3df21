#include "drawingworker.h"

DrawingWorker::DrawingWorker(const QString &threadName) : m_context(std::make_unique<QObject>())
{
    m_thread.setObjectName(threadName);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

DrawingWorker::~DrawingWorker()
{
    m_thread.quit();
    m_thread.wait();
    // Deleted here, with its thread gone: queued jobs die with it.
    m_context->moveToThread(QThread::currentThread());
}

void DrawingWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(job), Qt::QueuedConnection);
}

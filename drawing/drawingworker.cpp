#include "drawingworker.h"

DrawingWorker::DrawingWorker(const QString &threadName) : m_context(new QObject)
{
    m_thread.setObjectName(threadName);
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

DrawingWorker::~DrawingWorker()
{
    // Deleted by the stopping thread, and with it the jobs still queued.
    m_context->deleteLater();
    m_thread.quit();
    m_thread.wait();
}

void DrawingWorker::post(std::function<void()> job)
{
    QMetaObject::invokeMethod(m_context, std::move(job), Qt::QueuedConnection);
}

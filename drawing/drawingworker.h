#pragma once

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>

// One named background thread with an event loop for the drawing's CPU work: snapshot
// encodes and full raster redraws. Jobs run one at a time, in the order posted. A job
// reports back with QMetaObject::invokeMethod on an object of the GUI thread; a report to an
// object deleted meanwhile is dropped by Qt. Destruction finishes the job that is running
// and drops the others.
class DrawingWorker
{
public:
    explicit DrawingWorker(const QString &threadName);
    ~DrawingWorker();
    DrawingWorker(const DrawingWorker &) = delete;
    DrawingWorker &operator=(const DrawingWorker &) = delete;

    // Any thread.
    void post(std::function<void()> job);

private:
    QThread m_thread;
    // Lives on m_thread; deleted there when it stops.
    QObject *m_context;
};

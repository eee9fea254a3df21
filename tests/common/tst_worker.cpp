#include "worker.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>

#include <sys/resource.h>
#include <unistd.h>

class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void runsJobsInOrderOnItsOwnThread_data();
    void runsJobsInOrderOnItsOwnThread();
    void destructionRunsWhatWasPostedAndStopsLongJobs();
};

void TestWorker::runsJobsInOrderOnItsOwnThread_data()
{
    QTest::addColumn<int>("niceness");
    QTest::newRow("normal priority") << 0;
    QTest::newRow("background (nice 10)") << 10;
}

void TestWorker::runsJobsInOrderOnItsOwnThread()
{
    QFETCH(int, niceness);
    Worker worker(QStringLiteral("test-worker"), niceness);
    std::mutex mutex;
    QList<int> order;
    QStringList threadNames;
    int seenNiceness = -100;
    for (int i = 0; i < 50; ++i) {
        // Jobs posted from a job join the queue behind the ones already there.
        worker.post([&, i] {
            std::lock_guard lock(mutex);
            order.append(i);
            threadNames.append(QThread::currentThread()->objectName());
            errno = 0;
            seenNiceness = getpriority(PRIO_PROCESS, id_t(gettid()));
            if (i == 0)
                worker.post([&] {
                    std::lock_guard lock(mutex);
                    order.append(100);
                });
        });
    }
    worker.waitForIdle();
    std::lock_guard lock(mutex);
    QCOMPARE(order.size(), 51);
    QCOMPARE(order.first(), 0);
    QCOMPARE(order.last(), 100);
    for (int i = 1; i < 50; ++i)
        QCOMPARE(order[i], i);
    QCOMPARE(threadNames.count(QStringLiteral("test-worker")), 50);
    QCOMPARE(seenNiceness, std::min(19, niceness + getpriority(PRIO_PROCESS, 0)));
}

void TestWorker::destructionRunsWhatWasPostedAndStopsLongJobs()
{
    std::binary_semaphore longJobStarted(0);
    std::atomic<bool> longJobGaveUp = false;
    std::atomic<int> laterJobsRun = 0;
    QElapsedTimer destruction;
    {
        Worker worker(QStringLiteral("test-worker"));
        worker.post([&] {
            longJobStarted.release();
            // A render of a minute that nobody will see once the worker stops.
            QElapsedTimer spent;
            spent.start();
            while (!worker.isStopping() && spent.elapsed() < 60000)
                QThread::yieldCurrentThread();
            longJobGaveUp = worker.isStopping();
        });
        for (int i = 0; i < 3; ++i)
            worker.post([&] { ++laterJobsRun; }); // writes: never dropped
        longJobStarted.acquire();
        destruction.start();
    }
    QVERIFY(longJobGaveUp);
    QCOMPARE(laterJobsRun.load(), 3);
    QVERIFY2(destruction.elapsed() < 10000, qPrintable(QString::number(destruction.elapsed())));
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"

#include "allocator.h"

#include <QByteArray>
#include <QtTest>

#include <thread>
#include <vector>

#include <malloc.h>

// What the heap holds, in bytes: from its arenas, and in mappings of their own.
struct HeapBytes
{
    size_t arenas = 0;
    size_t mapped = 0;
};

static HeapBytes heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return {info.arena, info.hblkhd};
}

class TestAllocator : public QObject
{
    Q_OBJECT

public:
    // Before the application object, as main() does: no other thread exists yet.
    static void initMain() { keepLargeBuffersInHeap(); }

private slots:
    void freedBuffersStayForReuse_data();
    void freedBuffersStayForReuse();
};

void TestAllocator::freedBuffersStayForReuse_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::addColumn<int>("count");
    QTest::addColumn<qsizetype>("bytes");
    // A 768-pixel RGB32 image; a request frame of a 1024-pixel sketch of noise.
    QTest::newRow("images on the main thread") << false << 3 << qsizetype(768 * 768 * 4);
    QTest::newRow("images on a worker thread") << true << 3 << qsizetype(768 * 768 * 4);
    QTest::newRow("a large frame on a worker thread") << true << 1 << qsizetype(6 << 20);
}

// Buffers of a few megabytes come from the heap and stay there once freed, on any thread:
// the next stroke reuses their pages instead of faulting in fresh ones, and the resident set
// does not jump up and down by their size from one stroke to the next.
void TestAllocator::freedBuffersStayForReuse()
{
    QFETCH(bool, onWorker);
    QFETCH(int, count);
    QFETCH(qsizetype, bytes);
    HeapBytes held, freed;
    const auto run = [&] {
        std::vector<QByteArray> buffers;
        for (int i = 0; i < count; ++i)
            buffers.emplace_back(bytes, char(i + 1)); // written: every page is touched
        held = heapBytes();
        buffers.clear();
        freed = heapBytes();
    };
    const HeapBytes before = heapBytes();
    if (onWorker)
        std::thread(run).join();
    else
        run();
    QCOMPARE(held.mapped, before.mapped);
    QVERIFY2(held.arenas >= before.arenas, "the buffers came from the heap");
    QVERIFY2(freed.arenas + (1 << 20) > held.arenas,
             qPrintable(QStringLiteral("%1 bytes handed back to the system on free")
                            .arg(held.arenas - freed.arenas)));
}

QTEST_GUILESS_MAIN(TestAllocator)
#include "tst_allocator.moc"

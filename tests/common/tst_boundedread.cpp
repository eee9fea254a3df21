// Reading a whole device up to a limit: what it returns for contents around the limit, on a
// file and on a sequential device that hands its bytes out a few at a time.
#include "boundedread.h"

#include <QTemporaryFile>
#include <QtTest>

namespace {

// Hands out its bytes a few at a time and says only the next few are available, as a pipe does.
class Trickle : public QIODevice
{
public:
    explicit Trickle(QByteArray bytes) : m_bytes(std::move(bytes)) { open(ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        return std::min<qint64>(3, m_bytes.size() - m_at) + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>({7, maxSize, m_bytes.size() - m_at});
        memcpy(data, m_bytes.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_at = 0;
};

} // namespace

class TestBoundedRead : public QObject
{
    Q_OBJECT

private slots:
    void readAtMost_data()
    {
        QTest::addColumn<bool>("sequential");
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("whole"); // else refused
        for (const bool sequential : {false, true}) {
            const char *kind = sequential ? "sequential" : "file";
            QTest::addRow("%s, empty", kind) << sequential << 0 << qint64(100) << true;
            QTest::addRow("%s, under the limit", kind) << sequential << 99 << qint64(100) << true;
            QTest::addRow("%s, at the limit", kind) << sequential << 100 << qint64(100) << true;
            QTest::addRow("%s, one byte over", kind) << sequential << 101 << qint64(100) << false;
            // Asking the device for the limit itself would reserve a petabyte.
            QTest::addRow("%s, a limit beyond any memory", kind)
                << sequential << 1000 << (qint64(1) << 50) << true;
        }
    }
    void readAtMost()
    {
        QFETCH(bool, sequential);
        QFETCH(int, size);
        QFETCH(qint64, limit);
        QFETCH(bool, whole);
        QByteArray contents(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            contents[i] = char('a' + i % 26);
        std::optional<QByteArray> read;
        if (sequential) {
            Trickle device(contents);
            read = ::readAtMost(device, limit);
        } else {
            QTemporaryFile file;
            QVERIFY(file.open());
            QCOMPARE(file.write(contents), qint64(size));
            QVERIFY(file.seek(0));
            read = ::readAtMost(file, limit);
        }
        QCOMPARE(read.has_value(), whole);
        if (whole)
            QCOMPARE(*read, contents);
    }
};

QTEST_GUILESS_MAIN(TestBoundedRead)
#include "tst_boundedread.moc"

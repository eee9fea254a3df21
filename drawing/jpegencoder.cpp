#include "jpegencoder.h"

#include <QThread>

#include <turbojpeg.h>

#include <pthread.h>
#include <sched.h>

#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct CompressorDeleter
{
    void operator()(void *handle) const { tjDestroy(handle); }
};

struct BufferDeleter
{
    void operator()(unsigned char *buffer) const { tjFree(buffer); }
};

// One compressor per thread: creating it costs more than a small encode.
tjhandle compressor()
{
    thread_local std::unique_ptr<void, CompressorDeleter> handle(tjInitCompress());
    return handle.get();
}

// Output buffers of the worst-case size for the largest image seen, two per calling thread
// (one per band): a fresh one per encode would be grown by reallocation and faulted in page
// by page each time. The helper thread writes into its caller's second buffer, so two
// threads encoding at once never share one.
unsigned char *outputBuffer(int slot, unsigned long capacity)
{
    thread_local std::unique_ptr<unsigned char, BufferDeleter> buffers[2];
    thread_local unsigned long allocated[2] = {0, 0};
    if (capacity > allocated[slot]) {
        buffers[slot].reset(tjAlloc(int(capacity)));
        allocated[slot] = buffers[slot] ? capacity : 0;
    }
    return buffers[slot].get();
}

// The thread that encodes lower bands, started on first use and stopped at exit.
class BandThread
{
public:
    BandThread()
        : m_thread([this] {
              pthread_setname_np(pthread_self(), "sketchmind-jpeg");
              run();
          })
    {}
    ~BandThread()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard lock(m_mutex);
            keepOffCpu(sched_getcpu());
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    // Linux tends to wake this thread on its caller's core, where it waits for the caller's
    // own band instead of running beside it (half the encodes, on two cores). So it may run
    // on any core the process may use except the caller's.
    void keepOffCpu(int cpu)
    {
        if (cpu < 0 || cpu >= CPU_SETSIZE || cpu == m_keptOff || !CPU_ISSET(cpu, &m_allowed) ||
            CPU_COUNT(&m_allowed) < 2)
            return;
        cpu_set_t elsewhere = m_allowed;
        CPU_CLR(cpu, &elsewhere);
        if (pthread_setaffinity_np(m_thread.native_handle(), sizeof elsewhere, &elsewhere) == 0)
            m_keptOff = cpu;
    }

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    cpu_set_t m_allowed = allowedCpus();
    int m_keptOff = -1;
    std::thread m_thread; // last: starts once the rest is built

    static cpu_set_t allowedCpus()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            CPU_ZERO(&set);
        return set;
    }
};

BandThread &bandThread()
{
    static BandThread thread;
    return thread;
}

struct Encoded
{
    const unsigned char *data = nullptr;
    unsigned long size = 0;
};

// Encodes `rows` rows of `source` from `top` into `into`, a buffer of `capacity` bytes.
std::optional<Encoded> encodeRows(const QImage &source, int top, int rows, int quality,
                                  unsigned char *into, unsigned long capacity)
{
    tjhandle handle = compressor();
    if (!handle || !into)
        return std::nullopt;
    const int pixelFormat = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? TJPF_BGRX : TJPF_XRGB;
    unsigned long size = capacity;
    unsigned char *buffer = into;
    const int rc = tjCompress2(handle, source.constScanLine(top), source.width(),
                               int(source.bytesPerLine()), rows, pixelFormat, &buffer, &size,
                               TJSAMP_444, quality, TJFLAG_ACCURATEDCT | TJFLAG_NOREALLOC);
    if (rc != 0 || size == 0 || buffer != into)
        return std::nullopt;
    return Encoded{buffer, size};
}

std::optional<unsigned long> bufferSize(int width, int rows)
{
    const unsigned long capacity = tjBufSize(width, rows, TJSAMP_444);
    if (capacity == static_cast<unsigned long>(-1) || capacity > unsigned(INT_MAX))
        return std::nullopt;
    return capacity;
}

// Where the parts of a TurboJPEG file are: the frame height field, the scan header and the
// entropy-coded data, which runs to the end-of-image marker closing the file.
struct Layout
{
    qsizetype height = -1;
    qsizetype scanHeader = -1;
    qsizetype scanData = -1;
    qsizetype end = -1;
};

std::optional<Layout> layoutOf(const Encoded &jpeg)
{
    const unsigned char *d = jpeg.data;
    const auto size = qsizetype(jpeg.size);
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8 || d[size - 2] != 0xFF || d[size - 1] != 0xD9)
        return std::nullopt;
    Layout layout;
    layout.end = size - 2;
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (d[at] != 0xFF)
            return std::nullopt;
        const int marker = d[at + 1];
        const qsizetype length = (qsizetype(d[at + 2]) << 8) | d[at + 3];
        if (length < 2 || at + 2 + length > layout.end)
            return std::nullopt;
        if (marker == 0xDD) // a restart interval already: not a file this joins
            return std::nullopt;
        if (marker == 0xC0) {
            if (length < 8)
                return std::nullopt;
            layout.height = at + 5;
        } else if (marker == 0xDA) {
            if (layout.height < 0)
                return std::nullopt;
            layout.scanHeader = at;
            layout.scanData = at + 2 + length;
            return layout;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

// One file from two band files of the same width and settings. A restart interval of
// exactly the upper band's MCUs tells a decoder to reset its DC predictions where the lower
// band's scan begins, which is how that scan was encoded; both scans end byte-aligned.
std::optional<QByteArray> joinBands(const Encoded &upper, const Encoded &lower, int height,
                                    int restartInterval)
{
    const std::optional<Layout> a = layoutOf(upper), b = layoutOf(lower);
    if (!a || !b || restartInterval <= 0 || restartInterval > 0xFFFF)
        return std::nullopt;
    // The same tables and components, or the scans cannot share one header.
    if (a->height != b->height || a->scanData != b->scanData ||
        std::memcmp(upper.data, lower.data, size_t(a->height)) != 0 ||
        std::memcmp(upper.data + a->height + 2, lower.data + b->height + 2,
                    size_t(a->scanData - a->height - 2)) != 0)
        return std::nullopt;

    const unsigned char restart[] = {
        0xFF, 0xDD, 0x00, 0x04, quint8(restartInterval >> 8), quint8(restartInterval & 0xFF)};
    const unsigned char rst0[] = {0xFF, 0xD0};
    const unsigned char eoi[] = {0xFF, 0xD9};
    const qsizetype lowerScan = b->end - b->scanData;
    QByteArray out(a->end + qsizetype(sizeof restart + sizeof rst0) + lowerScan + 2,
                   Qt::Uninitialized);
    char *o = out.data();
    auto put = [&o](const void *from, qsizetype n) {
        std::memcpy(o, from, size_t(n));
        o += n;
    };
    put(upper.data, a->scanHeader);
    out[a->height] = char(height >> 8); // the whole image's height over the upper band's
    out[a->height + 1] = char(height & 0xFF);
    put(restart, sizeof restart);
    put(upper.data + a->scanHeader, a->end - a->scanHeader);
    put(rst0, sizeof rst0);
    put(lower.data + b->scanData, lowerScan);
    put(eoi, sizeof eoi);
    return out;
}

} // namespace

std::optional<QByteArray> encodeJpeg444(const QImage &image, int quality, JpegBands bands)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;

    // RGB32 is 0xffRRGGBB per pixel: B, G, R, X in memory on little-endian machines.
    const QImage source = image.format() == QImage::Format_RGB32
                              ? image
                              : image.convertToFormat(QImage::Format_RGB32);
    const int width = source.width(), height = source.height();

    // The upper band ends on a row of 8-pixel blocks (one MCU at 4:4:4); the lower band is
    // never taller, so it needs no restart of its own.
    const int upperRows = (height / 2 + 7) / 8 * 8;
    const int restartInterval = upperRows / 8 * ((width + 7) / 8);
    const bool worthTwo = qint64(width) * height >= 256 * 256 && QThread::idealThreadCount() > 1;
    const bool two = height >= 16 && restartInterval <= 0xFFFF &&
                     (bands == JpegBands::Two || (bands == JpegBands::Automatic && worthTwo));

    if (two) {
        const int lowerRows = height - upperRows;
        const auto upperCapacity = bufferSize(width, upperRows);
        const auto lowerCapacity = bufferSize(width, lowerRows);
        if (upperCapacity && lowerCapacity) {
            unsigned char *upperBuffer = outputBuffer(0, *upperCapacity);
            unsigned char *lowerBuffer = outputBuffer(1, *lowerCapacity);
            // The job owns the promise: this thread may return while set_value finishes.
            auto lowerDone = std::make_shared<std::promise<std::optional<Encoded>>>();
            std::future<std::optional<Encoded>> lower = lowerDone->get_future();
            bandThread().post([&, lowerDone] {
                lowerDone->set_value(
                    encodeRows(source, upperRows, lowerRows, quality, lowerBuffer, *lowerCapacity));
            });
            const std::optional<Encoded> upper =
                encodeRows(source, 0, upperRows, quality, upperBuffer, *upperCapacity);
            const std::optional<Encoded> lowerBand = lower.get();
            if (upper && lowerBand) {
                if (auto joined = joinBands(*upper, *lowerBand, height, restartInterval))
                    return joined;
            }
        }
        // Fall through to one band: the same picture, only slower.
    }

    const auto capacity = bufferSize(width, height);
    if (!capacity)
        return std::nullopt;
    const std::optional<Encoded> whole =
        encodeRows(source, 0, height, quality, outputBuffer(0, *capacity), *capacity);
    if (!whole)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(whole->data), qsizetype(whole->size));
}

#pragma once

#include "realtime.h"

#include <atomic>
#include <memory>

// A monotonic clock the test moves by hand, so throttle cases need no real waits. Read from
// the sender's thread, moved from the test's: the offset is atomic.
struct FakeClock
{
    std::shared_ptr<std::atomic<qint64>> offsetMs = std::make_shared<std::atomic<qint64>>(0);
    std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();

    MonotonicClock clock() const
    {
        return [offset = offsetMs, base = base] {
            return base + std::chrono::milliseconds(offset->load());
        };
    }
    void set(qint64 ms) { *offsetMs = ms; }
    void advance(qint64 ms) { *offsetMs += ms; }
};

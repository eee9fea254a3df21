#pragma once

#include "historyentry.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

// Decides when the live loop has settled: a picture that no newer one has replaced for
// `delay` is handed out once through settled(). GUI thread.
//
// The clock decides, the timer only wakes the settler up: a test moves its own clock and
// calls settleIfDue(), and a timer that fires late or early changes nothing.
class PictureSettler : public QObject
{
    Q_OBJECT

public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds defaultDelay{1500};

    explicit PictureSettler(std::chrono::milliseconds delay = defaultDelay,
                            QObject *parent = nullptr);

    // std::chrono::steady_clock::now unless a test swaps it.
    void setClock(Clock clock);

    // A new picture is on screen: it replaces any candidate and the wait starts again.
    void offer(HistoryEntry candidate);
    // No picture is on screen any more: nothing settles until the next offer.
    void cancel();
    bool isPending() const { return m_candidate.has_value(); }

    // Emits settled() when the candidate has stood for `delay`; otherwise waits on.
    void settleIfDue();

signals:
    void settled(const HistoryEntry &entry);

private:
    void wakeAfter(std::chrono::steady_clock::duration wait);

    std::chrono::milliseconds m_delay;
    Clock m_clock;
    QTimer m_timer;
    std::optional<HistoryEntry> m_candidate;
    std::chrono::steady_clock::time_point m_offeredAt;
};

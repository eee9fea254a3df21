/*
 * Holds the latest offered entry and emits it once it has stood unreplaced for m_delay. m_clock
 * decides when that is; the single-shot timer only calls settleIfDue.
 */
#include "picturesettler.h"

PictureSettler::PictureSettler(std::chrono::milliseconds delay, QObject *parent)
    : QObject(parent), m_delay(delay), m_clock(&std::chrono::steady_clock::now)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &PictureSettler::settleIfDue);
}

void PictureSettler::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void PictureSettler::offer(HistoryEntry candidate)
{
    m_candidate = std::move(candidate);
    m_offeredAt = m_clock();
    wakeAfter(m_delay);
}

void PictureSettler::cancel()
{
    m_candidate.reset();
    m_timer.stop();
}

void PictureSettler::settleIfDue()
{
    if (!m_candidate)
        return;
    // If the timer woke early, for example 1400 ms into a 1500 ms delay, it is started again for
    // the remaining 100 ms.
    const auto stood = m_clock() - m_offeredAt;
    if (stood < m_delay) {
        wakeAfter(m_delay - stood);
        return;
    }
    // The candidate is cleared before the emit, so a slot that offers again starts a fresh wait.
    HistoryEntry entry = std::move(*m_candidate);
    m_candidate.reset();
    m_timer.stop();
    emit settled(entry);
}

void PictureSettler::wakeAfter(std::chrono::steady_clock::duration wait)
{
    // Rounded up, so the wake-up is never before the candidate is due.
    m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

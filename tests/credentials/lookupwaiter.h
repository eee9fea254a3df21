#pragma once

#include "recordstore.h"

#include <QTest>
#include <QThread>
#include <memory>
#include <mutex>

// Collects what RecordStore::fetchRecord hands its handler, so the test can wait for it while
// its event loop (and the test server) runs.
struct LookupOutcome
{
    std::optional<PublicRecord> record;
    std::optional<RecordStoreError> error;
    QThread *thread = nullptr;
    int calls = 0;
};

class LookupWaiter
{
public:
    RecordStore::Handler handler()
    {
        return [state = m_state](const std::optional<PublicRecord> &record,
                                 const std::optional<RecordStoreError> &error) {
            std::lock_guard lock(state->mutex);
            state->outcome.record = record;
            state->outcome.error = error;
            state->outcome.thread = QThread::currentThread();
            ++state->outcome.calls;
        };
    }

    // Absent when the handler was not called within timeoutMs.
    std::optional<LookupOutcome> wait(int timeoutMs = 10000)
    {
        const bool called = QTest::qWaitFor(
            [this] {
                std::lock_guard lock(m_state->mutex);
                return m_state->outcome.calls > 0;
            },
            timeoutMs);
        if (!called)
            return std::nullopt;
        std::lock_guard lock(m_state->mutex);
        return m_state->outcome;
    }

private:
    struct State
    {
        std::mutex mutex;
        LookupOutcome outcome;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

#pragma once

#include "apikey.h"

#include <QStringList>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

// Records what one ApiKey fetch prints and whether, where and with what its completion ran.
// Printer, completion and failure handler run on the thread that started the fetch.
class FetchProbe
{
public:
    struct Snapshot
    {
        QStringList lines;
        int completions = 0;
        QString key;
        QThread *completionThread = nullptr;
        QList<int> failures; // ApiKey::Failure values, in order
        int sessionOnly = 0; // keys the keychain did not take
    };

    ApiKey::Printer printer()
    {
        return [state = m_state](const QString &line) {
            std::lock_guard lock(state->mutex);
            state->snapshot.lines.append(line);
        };
    }

    ApiKey::Completion completion()
    {
        return [state = m_state](const QString &key) {
            std::lock_guard lock(state->mutex);
            ++state->snapshot.completions;
            state->snapshot.key = key;
            state->snapshot.completionThread = QThread::currentThread();
        };
    }

    ApiKey::FailureHandler failureHandler()
    {
        return [state = m_state](ApiKey::Failure failure) {
            std::lock_guard lock(state->mutex);
            state->snapshot.failures.append(int(failure));
        };
    }

    ApiKey::SessionOnlyHandler sessionOnlyHandler()
    {
        return [state = m_state] {
            std::lock_guard lock(state->mutex);
            ++state->snapshot.sessionOnly;
        };
    }

    Snapshot snapshot() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->snapshot;
    }

    // Waits until the fetch reached its end: the completion or the failure handler ran. False
    // on time-out.
    bool waitForEnd(int timeoutMs = 15000) const
    {
        return QTest::qWaitFor(
            [this] {
                const Snapshot s = snapshot();
                return s.completions > 0 || !s.failures.isEmpty();
            },
            timeoutMs);
    }

private:
    struct State
    {
        mutable std::mutex mutex;
        Snapshot snapshot;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

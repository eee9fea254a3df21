#pragma once

#include "apikey.h"
#include "credentialsthread.h"

#include <QStringList>
#include <QTest>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>

// Records what one ApiKey fetch prints and whether, where and with what its completion ran.
// Printer and completion run on the credentials thread; the test reads from its main thread.
class FetchProbe
{
public:
    struct Snapshot
    {
        QStringList lines;
        int completions = 0;
        QString key;
        QThread *completionThread = nullptr;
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

    Snapshot snapshot() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->snapshot;
    }

    // Waits until the fetch reached its end: the completion ran, or a failure line that ends
    // every failure path was printed. False on time-out.
    bool waitForEnd(int timeoutMs = 15000) const
    {
        return QTest::qWaitFor(
            [this] {
                const Snapshot s = snapshot();
                if (s.completions > 0)
                    return true;
                for (const QString &line : s.lines)
                    if (line == u"Error fetching API Key" ||
                        line.startsWith(u"Error storing API API Key into Keychain: "))
                        return true;
                return false;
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

// Returns once everything queued on the credentials thread before the call has run.
inline bool drainCredentialsThread()
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    runOnCredentialsThread([done] { *done = true; });
    return QTest::qWaitFor([done] { return done->load(); }, 15000);
}

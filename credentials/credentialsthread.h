#pragma once

#include <QThread>
#include <functional>

class QNetworkAccessManager;

// The process-wide "credentials" thread: one QThread with its own event loop that runs every
// record lookup, every keychain job and every completion of the credentials layer, so none of
// them ever runs on the GUI thread. It starts on first use (a QCoreApplication must exist) and
// is stopped and joined when the QCoreApplication is destroyed; work still queued then is
// dropped.

QThread *credentialsThread();

// Queues task to run on the credentials thread; returns at once, from any thread.
void runOnCredentialsThread(std::function<void()> task);

// The thread's network access manager. Only valid on the credentials thread.
QNetworkAccessManager *credentialsNetworkAccess();

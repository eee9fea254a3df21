#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The onboarding page's handler for its continue button. Main thread.
class OnboardingCoordinator : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    explicit OnboardingCoordinator(QObject *parent = nullptr);

    // Records that the onboarding is done, straight in the user-defaults store ("isOnboarding"
    // = false, synced to disk before this returns), then emits dismissRequested(). The write
    // comes first so that the flag is stored even if the application ends while the page is
    // still closing. A failed write is not looked at: the onboarding then shows again at the
    // next launch.
    Q_INVOKABLE void finish();

signals:
    // The page should ask its presenter to close it, animated.
    void dismissRequested();
};

#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>

// The three flags that steer what the one screen shows. "isOnboarding" lives in the user
// defaults (read on every access, written on every assignment, never announced);
// showSettings and showDrawingTools are published and announced on every assignment, also of
// an equal value. Every assignment of isOnboarding opens the controls sheet half a second
// later. GUI thread only. The application owns the one instance; the screen reaches it
// through MainScreen::appState.
class AppStateManager : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application owns the one application state.")
    Q_PROPERTY(bool isOnboarding READ isOnboarding WRITE setIsOnboarding)
    Q_PROPERTY(bool showSettings READ showSettings WRITE setShowSettings NOTIFY showSettingsChanged)
    Q_PROPERTY(bool showDrawingTools READ showDrawingTools WRITE setShowDrawingTools NOTIFY
                   showDrawingToolsChanged)

public:
    // Runs work on the GUI thread after a delay; QTimer::singleShot unless a test swaps it.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    static constexpr std::chrono::milliseconds delayedStepDelay{500};

    // An empty scheduler means a GUI-thread timer.
    explicit AppStateManager(Scheduler scheduler, QObject *parent = nullptr);

    bool isOnboarding() const;
    void setIsOnboarding(bool isOnboarding);

    bool showSettings() const { return m_showSettings; }
    void setShowSettings(bool showSettings);

    bool showDrawingTools() const { return m_showDrawingTools; }
    void setShowDrawingTools(bool showDrawingTools);

    Q_INVOKABLE void refreshDrawingTools();
    Q_INVOKABLE void toggleSettings() { setShowSettings(!m_showSettings); }

signals:
    void showSettingsChanged();
    void showDrawingToolsChanged();

private:
    void delayedStep();

    Scheduler m_scheduler;
    bool m_showSettings = false;
    bool m_showDrawingTools = false;
};

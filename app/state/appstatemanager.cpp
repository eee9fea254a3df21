#include "appstatemanager.h"

#include "userdefaults.h"

#include <QTimer>

AppStateManager::AppStateManager(Scheduler scheduler, QObject *parent)
    : QObject(parent), m_scheduler(std::move(scheduler))
{
    if (!m_scheduler) {
        m_scheduler = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            QTimer::singleShot(delay, this, std::move(work));
        };
    }
    refreshDrawingTools();
}

bool AppStateManager::isOnboarding() const
{
    return UserDefaults::isOnboarding();
}

void AppStateManager::setIsOnboarding(bool isOnboarding)
{
    UserDefaults::setIsOnboarding(isOnboarding);
    // No cancellation and no coalescing: every assignment schedules its own step.
    m_scheduler(delayedStepDelay, [this] { delayedStep(); });
}

void AppStateManager::delayedStep()
{
    setShowSettings(true);
    refreshDrawingTools();
}

void AppStateManager::setShowSettings(bool showSettings)
{
    m_showSettings = showSettings;
    emit showSettingsChanged();
    refreshDrawingTools();
}

void AppStateManager::setShowDrawingTools(bool showDrawingTools)
{
    m_showDrawingTools = showDrawingTools;
    emit showDrawingToolsChanged();
}

void AppStateManager::refreshDrawingTools()
{
    setShowDrawingTools(!isOnboarding() && !m_showSettings);
}

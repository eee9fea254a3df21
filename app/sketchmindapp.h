#pragma once

#include "appstatemanager.h"
#include "deployment.h"

#include <QObject>

#include <memory>

class ApiKey;
class MainScreen;
class QQmlApplicationEngine;

// The application: owns the one AppStateManager and the main screen (made from the
// deployment), hands the screen to the window's QML as its initial property, and shows the
// one window. GUI thread.
class SketchmindApp : public QObject
{
    Q_OBJECT
public:
    explicit SketchmindApp(Deployment deployment, QObject *parent = nullptr);
    ~SketchmindApp() override;

    // Builds the window and shows it where it was last closed (or fitted to its screen on a
    // first launch); false (with one line printed) when the screen cannot be loaded.
    bool show();

    AppStateManager *appStateManager() const { return m_appStateManager.get(); }
    MainScreen *mainScreen() const { return m_mainScreen.get(); }
    class QQuickWindow *window() const;

private:
    void scheduleScreenshots();

    Deployment m_deployment;
    std::unique_ptr<ApiKey> m_apiKey;
    // Destroyed in reverse: the window's QML first, then the screen, then the state it reads.
    std::unique_ptr<AppStateManager> m_appStateManager;
    std::unique_ptr<MainScreen> m_mainScreen;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

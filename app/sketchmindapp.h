#pragma once

#include "appstatemanager.h"
#include "deployment.h"

#include <QObject>

#include <memory>

class ApiKey;
class QQmlApplicationEngine;

// The application: owns the one AppStateManager, hands the deployment to the screen's live
// session, and shows the one window with the main screen. GUI thread.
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
    class QQuickWindow *window() const;

private:
    void scheduleScreenshots();

    Deployment m_deployment;
    std::unique_ptr<ApiKey> m_apiKey;
    std::unique_ptr<AppStateManager> m_appStateManager;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

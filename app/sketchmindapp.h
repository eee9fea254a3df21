#pragma once

#include "appstatemanager.h"
#include "deployment.h"

#include <QObject>

#include <memory>

class ApiKey;
class MainScreen;
class PictureSource;
class Preferences;
class QQmlApplicationEngine;
class ServiceKeyStore;

// The application: owns the one AppStateManager, the main screen (made from the deployment),
// where the pictures come from (its own built-in service, run as a child process, or the
// hosted service) and the preferences that choose it; hands the screen and the preferences
// to the window's QML as its initial properties, and shows the one window. A choice applied
// in the preferences takes effect at once: the built-in service starts again with the new
// engine, or the session connects to the hosted service. GUI thread.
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
    Preferences *preferences() const { return m_preferences.get(); }
    PictureSource *pictureSource() const { return m_source.get(); }
    class QQuickWindow *window() const;

private:
    void scheduleScreenshots();
    void connectAgain();
    void builtInStateChanged();

    Deployment m_deployment;
    std::unique_ptr<ApiKey> m_apiKey;
    std::unique_ptr<ServiceKeyStore> m_keys;
    // Destroyed in reverse: the window's QML first, then the screen, then the state it reads,
    // then the preferences, and the built-in service last, once nothing talks to it.
    std::unique_ptr<PictureSource> m_source;
    std::unique_ptr<Preferences> m_preferences;
    std::unique_ptr<AppStateManager> m_appStateManager;
    std::unique_ptr<MainScreen> m_mainScreen;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

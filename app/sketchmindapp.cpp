#include "sketchmindapp.h"

#include "apikey.h"
#include "appicon.h"
#include "liveimage.h"
#include "mainscreen.h"
#include "windowplacement.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(Sketchmind_StatePlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_UiPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_DrawingPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_OnboardingPlugin)
Q_IMPORT_QML_PLUGIN(Sketchmind_SymbolsPlugin)

SketchmindApp::SketchmindApp(Deployment deployment, QObject *parent)
    : QObject(parent), m_deployment(std::move(deployment)),
      m_apiKey(std::make_unique<ApiKey>(m_deployment.recordStore))
{}

SketchmindApp::~SketchmindApp()
{
    // Also when the application ends some other way than by closing the window.
    if (QQuickWindow *shown = window()) {
        if (auto *placement = shown->findChild<WindowPlacement *>())
            placement->save();
    }
    // The window goes before the screen it shows, the screen (and with it the live session)
    // before the state it reads.
    m_engine.reset();
    m_mainScreen.reset();
}

bool SketchmindApp::show()
{
    // The state first, then the screen's own objects (the live session, then the drawing).
    m_appStateManager = std::make_unique<AppStateManager>(AppStateManager::Scheduler{});
    MainScreen::Setup setup;
    setup.appState = m_appStateManager.get();
    setup.live.fetchKey = LiveImage::fetcherOf(m_apiKey.get());
    setup.live.endpoints = m_deployment.service;
    setup.requestImageSize = m_deployment.requestImageSize;
    setup.contactUrl = m_deployment.contactUrl;
    m_mainScreen = std::make_unique<MainScreen>(std::move(setup));
    QGuiApplication::setWindowIcon(AppIcon::icon());

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->setInitialProperties(
        {{QStringLiteral("screen"), QVariant::fromValue(m_mainScreen.get())}});
    // Through the module's name, so its C++ types resolve in every file of the module.
    m_engine->loadData("import Sketchmind.Ui\nMain {}\n",
                       QUrl(QStringLiteral("qrc:/sketchmind/main.qml")));
    QQuickWindow *shown = window();
    if (!shown) {
        std::printf("Error: the main screen could not be loaded\n");
        std::fflush(stdout);
        return false;
    }
    if (auto *placement = shown->findChild<WindowPlacement *>())
        placement->restoreAndShow();
    else
        shown->show();
    scheduleScreenshots();
    return true;
}

QQuickWindow *SketchmindApp::window() const
{
    return m_engine ? qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0)) : nullptr;
}

// Developer aid for looking at the screen headless: SKETCHMIND_SCREENSHOT=<file.png> saves
// the window after SKETCHMIND_SCREENSHOT_DELAY_MS (default 2000), then once a second more
// as <file>-N.png while SKETCHMIND_SCREENSHOT_COUNT (default 1) allows.
void SketchmindApp::scheduleScreenshots()
{
    const QString path = qEnvironmentVariable("SKETCHMIND_SCREENSHOT");
    if (path.isEmpty())
        return;
    bool ok = false;
    int delay = qEnvironmentVariableIntValue("SKETCHMIND_SCREENSHOT_DELAY_MS", &ok);
    if (!ok)
        delay = 2000;
    int count = qEnvironmentVariableIntValue("SKETCHMIND_SCREENSHOT_COUNT", &ok);
    if (!ok || count < 1)
        count = 1;
    for (int i = 0; i < count; ++i) {
        QTimer::singleShot(delay + i * 1000, this, [this, path, i] {
            auto *window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().value(0));
            if (!window)
                return;
            QString file = path;
            if (i > 0)
                file.replace(QStringLiteral(".png"), QStringLiteral("-%1.png").arg(i));
            window->grabWindow().save(file);
        });
    }
}

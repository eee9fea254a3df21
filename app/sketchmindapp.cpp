#include "sketchmindapp.h"

#include "apikey.h"
#include "appicon.h"
#include "console.h"
#include "liveimage.h"
#include "mainscreen.h"
#include "picturesource.h"
#include "preferences.h"
#include "servicekey.h"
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
      m_apiKey(std::make_unique<ApiKey>(m_deployment.recordStore)),
      m_keys(std::make_unique<ServiceKeyStore>()),
      m_source(std::make_unique<PictureSource>(m_deployment, m_apiKey.get(), m_keys.get()))
{
    Preferences::Setup preferences;
    preferences.defaults = m_deployment.engineChoice;
    preferences.keys = m_keys.get();
    preferences.recordProvidesKey = m_deployment.namesHosts;
    preferences.applicationId = QString::fromLatin1(LiveImage::applicationId);
    m_preferences = std::make_unique<Preferences>(std::move(preferences));

    connect(m_preferences.get(), &Preferences::choiceApplied, m_source.get(),
            &PictureSource::apply);
    connect(m_preferences.get(), &Preferences::hostedKeyChanged, m_source.get(),
            &PictureSource::hostedKeyChanged);
    connect(m_source.get(), &PictureSource::connectionChanged, this, &SketchmindApp::connectAgain);
    connect(m_source.get(), &PictureSource::builtInStateChanged, this,
            [this](ServiceProcess::State state) {
                if (state == ServiceProcess::State::Restarting ||
                    state == ServiceProcess::State::Missing)
                    printConsoleLine(lcApp, ConsoleLevel::Error, m_source->builtInProblem());
                builtInStateChanged();
            });
    // The built-in service's own lines, passed on as they are (its errors say so themselves).
    connect(m_source.get(), &PictureSource::builtInPrinted, this,
            [](const QString &line) { printConsoleLine(lcService, ConsoleLevel::Info, line); });
    connect(m_source.get(), &PictureSource::builtInBack, this, [this] {
        // Back where it was: a session waiting to retry need not wait out its backoff.
        if (m_mainScreen && m_mainScreen->canRetryNow())
            m_mainScreen->retryNow();
    });
}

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

void SketchmindApp::connectAgain()
{
    if (!m_mainScreen)
        return;
    PictureSource::Connection connection = m_source->connection();
    m_mainScreen->liveImage()->reconnect(std::move(connection.fetchKey),
                                         std::move(connection.endpoints));
}

void SketchmindApp::builtInStateChanged()
{
    using State = ServiceProcess::State;
    const State state = m_source->builtIn().state();
    const QString problem = m_source->builtInProblem();
    m_preferences->setBuiltInStatus(problem.isEmpty(), problem);
    if (!m_mainScreen)
        return;
    SessionStatus::BuiltIn shown = SessionStatus::BuiltIn::None;
    if (m_source->choice().usesBuiltInService()) {
        if (state == State::Starting)
            shown = SessionStatus::BuiltIn::Starting;
        else if (state == State::Restarting)
            shown = SessionStatus::BuiltIn::Restarting;
        else if (state == State::Missing)
            shown = SessionStatus::BuiltIn::Missing;
    }
    m_mainScreen->liveImage()->setBuiltInService(shown);
}

bool SketchmindApp::show()
{
    // The state first, then the screen's own objects (the live session, then the drawing).
    m_appStateManager = std::make_unique<AppStateManager>(AppStateManager::Scheduler{});
    // The built-in service starts now; the session connects once it listens.
    m_source->apply(m_preferences->applied());
    PictureSource::Connection connection = m_source->connection();
    MainScreen::Setup setup;
    setup.appState = m_appStateManager.get();
    setup.live.fetchKey = std::move(connection.fetchKey);
    setup.live.endpoints = std::move(connection.endpoints);
    setup.requestImageSize = m_deployment.requestImageSize;
    setup.contactUrl = m_deployment.contactUrl;
    m_mainScreen = std::make_unique<MainScreen>(std::move(setup));
    builtInStateChanged();
    QGuiApplication::setWindowIcon(AppIcon::icon());

    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    m_engine->setInitialProperties(
        {{QStringLiteral("screen"), QVariant::fromValue(m_mainScreen.get())},
         {QStringLiteral("preferences"), QVariant::fromValue(m_preferences.get())}});
    // Through the module's name, so its C++ types resolve in every file of the module.
    m_engine->loadData("import Sketchmind.Ui\nMain {}\n",
                       QUrl(QStringLiteral("qrc:/sketchmind/main.qml")));
    QQuickWindow *shown = window();
    if (!shown) {
        printConsoleLine(lcApp, ConsoleLevel::Error,
                         QStringLiteral("Error: the main screen could not be loaded"));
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

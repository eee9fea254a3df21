/*
 * Starts the desktop application. It names the application, answers --help and --version without a
 * display, builds the GUI application, picks the deployment and hands it to SketchmindApp. A bad
 * deployment prints one line on stderr and exits with 2, a failed show() exits with 1, and
 * otherwise the event loop's status is returned.
 */
#include "allocator.h"
#include "console.h"
#include "sketchmindapp.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQuickStyle>

#include <cstdio>
#include <cstring>

namespace {

void nameApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Sketchmind"));
    QCoreApplication::setApplicationName(QStringLiteral("sketchmind"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SKETCHMIND_VERSION));
}

// --help and --version answer without a display, so that they work in a terminal with none.
bool asksForHelpOrVersion(int argc, char *argv[])
{
    // Only whole arguments match, so "--helpx" and "-hv" do not count, but an option value that
    // equals "-h" does.
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    keepLargeBuffersInHeap();
    installConsoleHandler();
    nameApplication();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Sketch, describe, and watch a picture appear."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption deploymentOption(
        QStringLiteral("deployment"),
        QStringLiteral("Deployment file (default: $SKETCHMIND_DEPLOYMENT, else the local "
                       "service)."),
        QStringLiteral("file"));
    parser.addOption(deploymentOption);
    if (asksForHelpOrVersion(argc, argv)) {
        // A QCoreApplication opens no display connection, so this branch runs in a bare terminal.
        QCoreApplication app(argc, argv);
        parser.process(app); // prints and exits
        return 0;
    }

    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Sketchmind"));
    QGuiApplication::setDesktopFileName(QStringLiteral(SKETCHMIND_APP_ID));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The same parser now runs against the GUI application, and unknown options end the program
    // here, before any deployment is read.
    parser.process(app);

    auto deployment = Deployment::select(parser.value(deploymentOption));
    if (const auto *error = std::get_if<QString>(&deployment)) {
        std::fprintf(stderr, "sketchmind: %s\n", qPrintable(*error));
        return 2;
    }

    // The deployment is moved out of the variant into the application object.
    SketchmindApp sketchmind(std::get<Deployment>(std::move(deployment)));
    if (!sketchmind.show())
        return 1;
    return app.exec();
}

#include "allocator.h"
#include "console.h"
#include "sketchmindapp.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QQuickStyle>

#include <cstdio>

int main(int argc, char *argv[])
{
    keepLargeBuffersInHeap();
    installConsoleHandler();
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Sketchmind"));
    QGuiApplication::setApplicationName(QStringLiteral("sketchmind"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Sketchmind"));
    QGuiApplication::setApplicationVersion(QStringLiteral("0.1.0"));
    QGuiApplication::setDesktopFileName(QStringLiteral("sketchmind"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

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
    parser.process(app);

    auto deployment = Deployment::select(parser.value(deploymentOption));
    if (const auto *error = std::get_if<QString>(&deployment)) {
        std::fprintf(stderr, "sketchmind: %s\n", qPrintable(*error));
        return 2;
    }

    SketchmindApp sketchmind(std::get<Deployment>(std::move(deployment)));
    if (!sketchmind.show())
        return 1;
    return app.exec();
}

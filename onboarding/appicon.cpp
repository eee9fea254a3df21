/*
 * Builds a URL, resource paths and an icon from the application's bundled SVG and PNG resources.
 */
#include "appicon.h"

#include <QFile>

namespace {

const QString kAssets = QStringLiteral(":/qt/qml/Sketchmind/Onboarding/assets/");

} // namespace

QUrl AppIcon::source()
{
    const QString path = kAssets + QStringLiteral("sketchmind.svg");
    if (!QFile::exists(path))
        return {};
    // Prefixing "qrc" to the ":/..." path gives a qrc:/ URL that QML can load.
    return QUrl(QStringLiteral("qrc") + path);
}

QString AppIcon::pngPath(int edge)
{
    if (edge != 256 && edge != 512)
        return {};
    return kAssets + QStringLiteral("sketchmind-%1.png").arg(edge);
}

QIcon AppIcon::icon()
{
    QIcon icon(kAssets + QStringLiteral("sketchmind.svg"));
    icon.addFile(pngPath(256), QSize(256, 256));
    icon.addFile(pngPath(512), QSize(512, 512));
    return icon;
}

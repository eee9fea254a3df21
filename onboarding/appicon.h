#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

// The application icon, shipped in this module's resources: the drawn SVG and PNG exports of
// it at 256 and 512 pixels, rendered from the SVG at build time.
namespace AppIcon {

// The SVG, for a QML Image (give it a sourceSize); empty if the resource is missing.
QUrl source();

// Resource path of the PNG export of the given edge (256 or 512); empty for other sizes.
QString pngPath(int edge);

// The SVG with both PNGs, for QGuiApplication::setWindowIcon(). Main thread.
QIcon icon();

} // namespace AppIcon

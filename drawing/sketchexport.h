#pragma once

#include "drawing.h"

#include <QList>
#include <QString>

#include <optional>

// The sketch as a PNG file: the whole document (picture and strokes) over white, drawn from
// the strokes in document units at the size asked for, so a large export is as sharp as a
// small one. Whatever the view shows, the export is the whole document.
namespace SketchExport {

// The sides offered, in pixels.
QList<int> sides();

// The file an export writes for the name the user chose: as it is when it ends in ".png"
// (any case), with ".png" appended when it has no suffix; nothing, with a one-line reason in
// *error, for any other suffix.
std::optional<QString> pngPath(const QString &chosen, QString *error);

// Draws `drawing` at `side` pixels square (one of sides()) and writes it as a PNG to `path`,
// atomically: the file holds its previous content or the whole new picture. Empty on
// success, else a one-line reason. Any thread; cost O(drawing) at side² pixels plus the PNG
// encode: about a second and 128 MiB at 4096 px with a picture.
QString write(const Drawing &drawing, int side, const QString &path);

} // namespace SketchExport

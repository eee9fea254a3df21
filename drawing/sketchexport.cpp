#include "sketchexport.h"

#include "strokeraster.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace SketchExport {

QList<int> sides()
{
    return {768, 1024, 2048, 4096};
}

std::optional<QString> pngPath(const QString &chosen, QString *error)
{
    const QFileInfo info(chosen);
    if (chosen.isEmpty() || info.fileName().isEmpty()) {
        *error = QStringLiteral("no file name");
        return std::nullopt;
    }
    const QString suffix = info.suffix();
    if (suffix.isEmpty())
        return chosen + QStringLiteral(".png");
    if (suffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        return chosen;
    *error = QStringLiteral("a sketch is exported as PNG: the name must end in .png, not .%1")
                 .arg(suffix);
    return std::nullopt;
}

QString write(const Drawing &drawing, int side, const QString &path)
{
    if (!sides().contains(side))
        return QStringLiteral("%1 pixels is not an export size").arg(side);
    const QImage image = StrokeRaster::renderDocument(drawing, side);
    if (image.isNull())
        return QStringLiteral("no memory for a picture of %1 × %1 pixels").arg(side);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return writer.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

} // namespace SketchExport

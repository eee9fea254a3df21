#include "engine.h"

EngineOutcome checkEnginePicture(QByteArray bytes, const QString &engineName)
{
    if (bytes.size() > kMaxEnginePictureBytes)
        return EngineFailure{
            EngineErrorCode::NotAPicture,
            QStringLiteral("%1 answered with a picture larger than 32 MiB").arg(engineName)};
    QString error;
    const std::optional<QImage> image = decodePicture(bytes, &error, kMaxEnginePictureSide);
    if (!image)
        return EngineFailure{EngineErrorCode::NotAPicture,
                             QStringLiteral("%1 answered with something that is not a usable "
                                            "picture: %2")
                                 .arg(engineName, error)};
    const PictureFormat format = *pictureFormat(bytes);
    return EnginePicture{std::move(bytes), format, image->size()};
}

EngineFailure supersededFailure()
{
    return EngineFailure{EngineErrorCode::Superseded,
                         QStringLiteral("a newer request from this client replaced this one, and "
                                        "the engine stopped it")};
}

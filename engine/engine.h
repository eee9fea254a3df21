#pragma once

#include "picturedecoder.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <variant>

// One realtime request as an engine job, and what comes back: the engine's picture (JPEG or
// PNG bytes, checked by the picture decoder) or a plain one-line reason with a short code.

struct EngineRequest
{
    // The request's JPEG or PNG bytes as the client sent them, decoded once by whoever
    // handed the job over (a sketch that does not decode makes no job).
    QByteArray sketch;
    PictureFormat format = PictureFormat::Jpeg;
    QSize size; // the sketch's, in pixels
    QString prompt;
    qint64 seed = 0;
    double strength = 0.5; // 0 keeps the sketch, 1 lets the description dominate (denoise)
    // Stable name of the requester (one connection): a ComfyUI upload is overwritten per
    // channel, so the engine's input folder keeps one file per client, not one per request.
    QString channel = QStringLiteral("0");
};

struct EnginePicture
{
    QByteArray bytes;
    PictureFormat format = PictureFormat::Png;
    QSize size;
    QString mediaType() const
    {
        return format == PictureFormat::Png ? QStringLiteral("image/png")
                                            : QStringLiteral("image/jpeg");
    }
};

// Codes of failed jobs, sent to the client as the "error" of an x-fal-error frame.
namespace EngineErrorCode {
inline constexpr char Unreachable[] = "engine_unreachable";
inline constexpr char EngineError[] = "engine_error";
inline constexpr char ModelNotFound[] = "model_not_found";
inline constexpr char MissingNode[] = "missing_node";
inline constexpr char InvalidWorkflow[] = "invalid_workflow";
inline constexpr char NotAPicture[] = "invalid_picture";
inline constexpr char Timeout[] = "timeout";
// Stopped because the client asked for a newer picture: not a fault, and not shown as one.
inline constexpr char Superseded[] = "superseded";
} // namespace EngineErrorCode

struct EngineFailure
{
    QString code;
    QString reason; // one line, plain words
};

using EngineOutcome = std::variant<EnginePicture, EngineFailure>;

// Largest picture an engine may answer with, in bytes of its file and in pixels a side.
inline constexpr qint64 kMaxEnginePictureBytes = 32 * 1024 * 1024;
inline constexpr int kMaxEnginePictureSide = 4096;

// The engine's bytes as a picture, if they are a JPEG or PNG the decoder accepts. Decodes them
// whole (tens of milliseconds for 1024²): call it off any thread that serves clients.
EngineOutcome checkEnginePicture(QByteArray bytes, const QString &engineName);

// Runs jobs on one engine. Lives on one thread with an event loop; run(), cancel() and every
// done callback happen there. Jobs may overlap (one per channel); each ends exactly once, with a
// picture or a failure, within the settings' timeout. Destroying the client drops the jobs
// still running without calling their done.
class EngineClient : public QObject
{
    Q_OBJECT
public:
    using Done = std::function<void(EngineOutcome)>;
    using QObject::QObject;

    // Returns the job's id, for cancel(); ids are never reused.
    virtual quint64 run(const EngineRequest &request, Done done) = 0;
    // Asks the engine to stop a job whose picture is no longer wanted, so that the engine is
    // free for a newer one. A job stopped ends with a Superseded failure once the engine has let
    // go of it; one the engine cannot stop (too far along, or an engine that cannot be asked)
    // ends as it would have. An id that has ended is ignored.
    virtual void cancel(quint64 job) = 0;
};

// The failure of a job stopped by cancel().
EngineFailure supersededFailure();

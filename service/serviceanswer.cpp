#include "serviceanswer.h"

#include <QUuid>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

OutgoingFrame textFrame(const json &value)
{
    return OutgoingFrame{QString::fromStdString(value.dump()), {}};
}

} // namespace

Answer errorAnswer(const QString &code, const QString &reason)
{
    Answer answer;
    answer.frames.push_back(textFrame({{"type", "x-fal-error"},
                                       {"error", code.toStdString()},
                                       {"reason", reason.toStdString()}}));
    return answer;
}

Answer outcomeAnswer(const EngineOutcome &outcome, qint64 seed, double renderMs,
                     const AnswerStyle &style)
{
    Answer answer;
    if (style.messageFrame)
        answer.frames.push_back(textFrame({{"type", "x-fal-message"}, {"message", "queued"}}));
    if (const auto *failure = std::get_if<EngineFailure>(&outcome)) {
        Answer error = errorAnswer(failure->code, failure->reason);
        answer.frames.push_back(std::move(error.frames.front()));
        return answer;
    }
    const EnginePicture &picture = std::get<EnginePicture>(outcome);
    const QByteArray &bytes = style.pictureOverride ? *style.pictureOverride : picture.bytes;
    std::string url;
    if (style.servedOverHttp) {
        answer.servedPath = QStringLiteral("/images/%1.%2")
                                .arg(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                     picture.format == PictureFormat::Png ? QStringLiteral("png")
                                                                          : QStringLiteral("jpg"));
        answer.servedBytes = bytes;
        url = (style.baseUrl + answer.servedPath).toStdString();
    } else {
        url = "data:" + picture.mediaType().toStdString() + ";base64," +
              bytes.toBase64().toStdString();
    }
    const json result = {
        {"images", json::array({{{"url", std::move(url)},
                                 {"width", picture.size.width()},
                                 {"height", picture.size.height()},
                                 {"content_type", picture.mediaType().toStdString()}}})},
        {"seed", seed},
        {"has_nsfw_concepts", json::array({false})},
        {"timings", {{"inference", renderMs / 1000.0}}},
        {"renderer", style.renderer.toStdString()}};
    if (style.messagePack) {
        const std::vector<std::uint8_t> packed = json::to_msgpack(result);
        answer.frames.push_back(OutgoingFrame{
            {},
            QByteArray(reinterpret_cast<const char *>(packed.data()), qsizetype(packed.size()))});
    } else {
        answer.frames.push_back(textFrame(result));
    }
    answer.picture = true;
    answer.renderMs = renderMs;
    return answer;
}

#include "enginesettings.h"

#include "boundedread.h"
#include "comfyworkflow.h"
#include "jsonparse.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kMaxWorkflowBytes = 4 * 1024 * 1024;

} // namespace

std::variant<EngineSettings, QString> parseEngineOption(const QString &value)
{
    EngineSettings settings;
    if (value == QLatin1String("preview"))
        return settings;
    const qsizetype equals = value.indexOf(QLatin1Char('='));
    const QString kind = value.left(equals);
    if (kind == QLatin1String("comfyui"))
        settings.kind = EngineKind::ComfyUi;
    else if (kind == QLatin1String("a1111"))
        settings.kind = EngineKind::A1111;
    else
        return QStringLiteral("the engine must be preview, comfyui=URL or a1111=URL");
    if (equals < 0)
        return QStringLiteral("%1 needs a URL: %1=http://host:port").arg(kind);
    settings.url = QUrl(value.mid(equals + 1), QUrl::StrictMode);
    const QString scheme = settings.url.scheme();
    if (!settings.url.isValid() || settings.url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("the %1 URL must be http://host:port or https://host:port").arg(kind);
    if (!settings.url.query().isEmpty() || !settings.url.fragment().isEmpty() ||
        !settings.url.userInfo().isEmpty())
        return QStringLiteral("the %1 URL must have no user, query or fragment").arg(kind);
    return settings;
}

QString engineKindName(EngineKind kind)
{
    switch (kind) {
    case EngineKind::Preview:
        return QStringLiteral("preview renderer");
    case EngineKind::ComfyUi:
        return QStringLiteral("ComfyUI");
    case EngineKind::A1111:
        return QStringLiteral("A1111-compatible server");
    }
    return {};
}

QString engineDescription(const EngineSettings &settings)
{
    if (settings.kind == EngineKind::Preview)
        return QStringLiteral("local preview renderer, not an AI model");
    return QStringLiteral("%1 at %2")
        .arg(engineKindName(settings.kind), settings.url.toString(QUrl::RemoveUserInfo));
}

std::variant<nlohmann::json, QString> loadWorkflowFile(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read the workflow %1: %2").arg(path, file.errorString());
    const std::optional<QByteArray> bytes = readAtMost(file, kMaxWorkflowBytes);
    if (!bytes)
        return QStringLiteral("the workflow %1 is larger than 4 MiB").arg(name);
    QString error;
    std::optional<nlohmann::json> workflow = parseJsonLimited(*bytes, 64, &error);
    if (!workflow)
        return QStringLiteral("the workflow %1 is not JSON: %2").arg(name, error);
    const auto where = findWorkflowSlots(*workflow);
    if (const auto *problem = std::get_if<QString>(&where))
        return QStringLiteral("the workflow %1 cannot be used: %2").arg(name, *problem);
    return *std::move(workflow);
}

/*
 * Converts EngineChoice to and from the settings file and judges whether it can be used. load
 * starts from the given defaults and replaces a field only when its stored value is present and
 * valid; save writes every field in a fixed order and stops at the first refused write. problem
 * checks only the fields the chosen source needs and reports the first fault it meets.
 * serviceArguments turns a choice without a problem into the built-in service's command line.
 */
#include "enginechoice.h"

#include "transport.h"
#include "userdefaults.h"

#include <cmath>

namespace {

QString sourceName(EngineChoice::Source source)
{
    // These texts are what save stores and what load matches against; changing one makes earlier
    // settings fall back to the default.
    switch (source) {
    case EngineChoice::Source::Preview:
        return QStringLiteral("preview");
    case EngineChoice::Source::OwnEngine:
        return QStringLiteral("engine");
    case EngineChoice::Source::Hosted:
        return QStringLiteral("hosted");
    }
    // Reached only for a value outside the enum.
    return {};
}

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A stored URL that does not parse reads as absent, as any other value of the wrong kind.
std::optional<QUrl> urlValue(const char *name)
{
    const std::optional<QString> text = UserDefaults::stringValue(key(name));
    if (!text)
        return std::nullopt;
    // A stored empty text counts as present: it gives an empty URL and so clears the default. Only
    // a missing, non-text or unparsable value leaves the default in place.
    if (text->isEmpty())
        return QUrl();
    // StrictMode refuses text that tolerant parsing would repair, so such a value reads as absent.
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

QString EngineChoice::engineUrlProblem(const QUrl &url)
{
    // Checked in order: emptiness, then form and scheme, then extra parts; the first failure is
    // the message.
    if (url.isEmpty())
        return QStringLiteral("Enter the address of your engine, such as http://127.0.0.1:8188");
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QStringLiteral("The engine's address must start with http:// or https:// and "
                              "name a host");
    if (!url.query().isEmpty() || !url.fragment().isEmpty() || !url.userInfo().isEmpty())
        return QStringLiteral("The engine's address must have no user name, query or fragment");
    return {};
}

QString EngineChoice::engineName(Engine engine)
{
    switch (engine) {
    case Engine::ComfyUi:
        return QStringLiteral("comfyui");
    case Engine::A1111:
        return QStringLiteral("a1111");
    case Engine::Unknown:
        break;
    }
    return {};
}

EngineChoice::Engine EngineChoice::engineNamed(const QString &name)
{
    if (name == QLatin1String("comfyui"))
        return Engine::ComfyUi;
    if (name == QLatin1String("a1111"))
        return Engine::A1111;
    return Engine::Unknown;
}

QStringList EngineChoice::serviceArguments() const
{
    if (source != Source::OwnEngine)
        return {};
    QStringList arguments{
        QStringLiteral("--engine"), engineName(engine) + QLatin1Char('=') + engineUrl.toString(),
        QStringLiteral("--steps"),  QString::number(steps),
        QStringLiteral("--cfg"),    QString::number(cfg, 'g', 10)};
    // Checkpoint and workflow are passed only for this engine, and only when set.
    if (engine == Engine::ComfyUi) {
        if (!checkpoint.isEmpty())
            arguments << QStringLiteral("--checkpoint") << checkpoint;
        if (!workflowFile.isEmpty())
            arguments << QStringLiteral("--workflow") << workflowFile;
    }
    return arguments;
}

QString EngineChoice::problem() const
{
    switch (source) {
    case Source::Preview:
        return {};
    case Source::OwnEngine:
        if (const QString urlProblem = engineUrlProblem(engineUrl); !urlProblem.isEmpty())
            return urlProblem;
        // An address that is well formed but has not been probed still blocks the choice.
        if (engine == Engine::Unknown)
            return QStringLiteral("Test the connection first: Sketchmind must find ComfyUI or an "
                                  "A1111-compatible server at that address");
        if (steps < minSteps || steps > maxSteps)
            return QStringLiteral("Steps must be %1 to %2").arg(minSteps).arg(maxSteps);
        // Written as a negation so that a NaN cfg also fails.
        if (!(cfg >= 0 && cfg <= maxCfg))
            return QStringLiteral("CFG must be 0 to %1").arg(maxCfg);
        return {};
    case Source::Hosted:
        if (tokenBaseUrl.isEmpty())
            return QStringLiteral("Enter the hosted service's token address");
        if (const auto problem = transportProblem(tokenBaseUrl))
            return QStringLiteral("Token address: ") + *problem;
        // When a realtime address is set, it stands in for the gateway domain, which then need not
        // be given; a domain of only spaces counts as empty.
        if (!realtimeBaseUrl.isEmpty()) {
            if (const auto problem = transportProblem(realtimeBaseUrl))
                return QStringLiteral("Realtime address: ") + *problem;
        } else if (gatewayDomain.trimmed().isEmpty()) {
            return QStringLiteral("Enter the hosted service's gateway domain or realtime "
                                  "address");
        }
        return {};
    }
    return {};
}

EngineChoice EngineChoice::load(const EngineChoice &defaults)
{
    EngineChoice choice = defaults;
    if (const auto source = UserDefaults::stringValue(key(sourceKey))) {
        // Stored text that names no source leaves the default source.
        for (Source s : {Source::Preview, Source::OwnEngine, Source::Hosted}) {
            if (*source == sourceName(s))
                choice.source = s;
        }
    }
    if (const auto engine = UserDefaults::stringValue(key(engineKey)))
        choice.engine = engineNamed(*engine);
    if (const auto url = urlValue(engineUrlKey))
        choice.engineUrl = *url;
    if (const auto checkpoint = UserDefaults::stringValue(key(checkpointKey)))
        choice.checkpoint = *checkpoint;
    // Steps must be a whole number in range: 20.0 is taken, while 20.5 and 0 are not.
    if (const auto steps = UserDefaults::doubleValue(key(stepsKey));
        steps && *steps == std::floor(*steps) && *steps >= minSteps && *steps <= maxSteps)
        choice.steps = int(*steps);
    // A NaN fails both comparisons and is ignored.
    if (const auto cfg = UserDefaults::doubleValue(key(cfgKey)); cfg && *cfg >= 0 && *cfg <= maxCfg)
        choice.cfg = *cfg;
    if (const auto workflow = UserDefaults::stringValue(key(workflowKey)))
        choice.workflowFile = *workflow;
    if (const auto url = urlValue(tokenBaseUrlKey))
        choice.tokenBaseUrl = *url;
    if (const auto domain = UserDefaults::stringValue(key(gatewayDomainKey)))
        choice.gatewayDomain = *domain;
    if (const auto url = urlValue(realtimeBaseUrlKey))
        choice.realtimeBaseUrl = *url;
    return choice;
}

bool EngineChoice::save() const
{
    // Each later write is attempted only while all earlier ones have succeeded. Unknown is stored
    // as an empty text, which engineNamed reads back as Unknown.
    bool ok = UserDefaults::setValue(key(sourceKey), sourceName(source));
    ok = ok && UserDefaults::setValue(key(engineKey), engineName(engine));
    ok = ok && UserDefaults::setValue(key(engineUrlKey), engineUrl.toString());
    ok = ok && UserDefaults::setValue(key(checkpointKey), checkpoint);
    ok = ok && UserDefaults::setValue(key(stepsKey), steps);
    ok = ok && UserDefaults::setValue(key(cfgKey), cfg);
    ok = ok && UserDefaults::setValue(key(workflowKey), workflowFile);
    ok = ok && UserDefaults::setValue(key(tokenBaseUrlKey), tokenBaseUrl.toString());
    ok = ok && UserDefaults::setValue(key(gatewayDomainKey), gatewayDomain);
    ok = ok && UserDefaults::setValue(key(realtimeBaseUrlKey), realtimeBaseUrl.toString());
    return ok;
}

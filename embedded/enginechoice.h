#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// What makes the pictures: the built-in service with its preview renderer (not an AI model),
// the built-in service in front of the user's own engine (ComfyUI or an A1111-compatible
// server), or the hosted service. A plain value; the preferences keep it in the settings
// file, the deployment file pre-fills it. The hosted service's key is not part of it: that
// lives in the keychain.
struct EngineChoice
{
    enum class Source { Preview, OwnEngine, Hosted };
    // Unknown until a probe has told the engine at engineUrl apart.
    enum class Engine { Unknown, ComfyUi, A1111 };

    Source source = Source::Preview;

    Engine engine = Engine::Unknown;
    QUrl engineUrl;     // http(s) base of the engine
    QString checkpoint; // ComfyUI: as it lists it; empty: the first it lists
    int steps = 20;
    double cfg = 7.0;
    QString workflowFile; // ComfyUI: a workflow in API format; empty: the default one

    QUrl tokenBaseUrl;     // token requests go to <tokenBaseUrl>/tokens/
    QString gatewayDomain; // sockets go to wss://<application id>.<gatewayDomain>/ws
    QUrl realtimeBaseUrl;  // when set, replaces wss://<application id>.<gatewayDomain>

    static constexpr int minSteps = 1;
    static constexpr int maxSteps = 10000;
    static constexpr double maxCfg = 100.0;

    bool operator==(const EngineChoice &) const = default;

    bool usesBuiltInService() const { return source != Source::Hosted; }

    // The built-in service's engine arguments: none for the preview; --engine and the
    // engine's settings otherwise. Only for a choice without a problem().
    QStringList serviceArguments() const;

    // Why the choice cannot be used, one line in plain words; empty when it can.
    QString problem() const;
    // The same for an engine's address alone.
    static QString engineUrlProblem(const QUrl &url);

    // "comfyui", "a1111"; empty for Unknown. The spelling of the service's --engine option,
    // of the deployment file and of the settings file.
    static QString engineName(Engine engine);
    static Engine engineNamed(const QString &name);

    // Settings: each stored value over `defaults`; a value of the wrong kind or out of range
    // reads as absent.
    static EngineChoice load(const EngineChoice &defaults);
    // Stores every field. False when the settings file refuses writes.
    bool save() const;

    static constexpr const char *sourceKey = "pictureSource"; // "preview", "engine", "hosted"
    static constexpr const char *engineKey = "engineKind";    // "comfyui", "a1111"
    static constexpr const char *engineUrlKey = "engineUrl";
    static constexpr const char *checkpointKey = "engineCheckpoint";
    static constexpr const char *stepsKey = "engineSteps";
    static constexpr const char *cfgKey = "engineCfg";
    static constexpr const char *workflowKey = "engineWorkflow";
    static constexpr const char *tokenBaseUrlKey = "hostedTokenBaseUrl";
    static constexpr const char *gatewayDomainKey = "hostedGatewayDomain";
    static constexpr const char *realtimeBaseUrlKey = "hostedRealtimeBaseUrl";
};

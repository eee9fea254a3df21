#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <variant>

// What makes the pictures behind the local service, and with which settings. Plain values:
// the service's command line fills them, and so will the application's preferences.

enum class EngineKind { Preview, ComfyUi, A1111 };

struct EngineSettings
{
    EngineKind kind = EngineKind::Preview;
    QUrl url; // http(s) base of a ComfyUI or A1111-compatible server; empty for the preview

    // Checkpoint (model) file name as the engine lists it. Empty: ComfyUI's default workflow
    // takes the first checkpoint ComfyUI lists; an A1111 server keeps the model it has loaded.
    QString checkpoint;
    int steps = 20;
    double cfg = 7.0;
    // Sampler and scheduler names in the engine's own spelling ("euler", "normal" on ComfyUI;
    // "Euler a", "Karras" on A1111). Empty: ComfyUI gets euler/normal, A1111 its own defaults.
    QString sampler;
    QString scheduler;

    // A ComfyUI workflow in API format that replaces the default one (see comfyworkflow.h);
    // null when none was given.
    nlohmann::json workflow;
    QString workflowName; // its file name, for messages

    // A job not finished within the timeout fails with "timeout". Until one job has
    // succeeded the first timeout applies instead: engines load their model on first use.
    std::chrono::seconds firstTimeout{300};
    std::chrono::seconds timeout{60};
};

inline constexpr int kMaxSteps = 10000;
inline constexpr double kMaxCfg = 100.0;

// "preview", "comfyui=URL" or "a1111=URL" (the --engine option). The URL must be http or
// https with a host; a trailing path is kept (a server behind a reverse proxy).
std::variant<EngineSettings, QString> parseEngineOption(const QString &value);

// "ComfyUI", "A1111-compatible server" or "preview renderer".
QString engineKindName(EngineKind kind);

// One line for the service's first line and for messages: "ComfyUI at http://…", "local
// preview renderer, not an AI model".
QString engineDescription(const EngineSettings &settings);

// Reads a ComfyUI API-format workflow file (at most 4 MiB, bounded JSON), and checks that the
// fields the service fills can be found. A one-line reason when not.
std::variant<nlohmann::json, QString> loadWorkflowFile(const QString &path);

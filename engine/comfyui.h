#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// Readings of ComfyUI's answers shared by the job runner and the probe.

// The checkpoint names of GET /object_info/CheckpointLoaderSimple: the ckpt_name input's
// choices, as a list (older servers) or as ["COMBO", {"options": [...]}] (newer ones).
// Nothing when the answer does not describe that node.
std::optional<QStringList> comfyCheckpoints(const nlohmann::json &objectInfo);

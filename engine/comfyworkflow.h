#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <variant>

// ComfyUI workflows in API format: an object of nodes by id, each {"class_type", "inputs"},
// an input being a literal or a link [node id, output index]. Pure functions of JSON values.

struct WorkflowSettings
{
    QString checkpoint;
    int steps = 20;
    double cfg = 7.0;
    QString sampler;   // empty: "euler"
    QString scheduler; // empty: "normal"
};

// What one request puts into a workflow.
struct WorkflowFill
{
    QString image; // the uploaded sketch, as LoadImage names it ("subfolder/name")
    QString prompt;
    quint64 seed = 0;
    double denoise = 1.0;
};

// The nodes the service fills: the one LoadImage, the one KSampler, and the CLIPTextEncode
// linked to the sampler's positive input.
struct WorkflowSlots
{
    std::string loadImage;
    std::string sampler;
    std::string positive;
};

// The default image-to-image graph, of standard nodes only: CheckpointLoaderSimple, LoadImage,
// VAEEncode, two CLIPTextEncode (the negative one empty), KSampler, VAEDecode and PreviewImage
// (a preview is kept in ComfyUI's temporary folder, so realtime pictures do not pile up in its
// output folder).
nlohmann::json defaultWorkflow(const WorkflowSettings &settings);

// Where the request's fields go, or a one-line reason why the workflow cannot take them.
std::variant<WorkflowSlots, QString> findWorkflowSlots(const nlohmann::json &workflow);

// The workflow with the sketch, the prompt, the seed and the denoise filled in.
std::variant<nlohmann::json, QString> fillWorkflow(nlohmann::json workflow,
                                                   const WorkflowFill &fill);

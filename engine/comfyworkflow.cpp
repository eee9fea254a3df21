#include "comfyworkflow.h"

using nlohmann::json;

namespace {

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// The node id a link input points at, or empty when the input is not a link.
std::string linkTarget(const json &input)
{
    if (!input.is_array() || input.size() != 2 || !input[1].is_number_integer())
        return {};
    if (input[0].is_string())
        return input[0].get<std::string>();
    if (input[0].is_number_integer())
        return std::to_string(input[0].get<qint64>());
    return {};
}

std::vector<std::string> nodesOfClass(const json &workflow, const char *classType)
{
    std::vector<std::string> ids;
    for (const auto &[id, node] : workflow.items()) {
        if (node.value("class_type", std::string()) == classType)
            ids.push_back(id);
    }
    return ids;
}

} // namespace

json defaultWorkflow(const WorkflowSettings &settings)
{
    const std::string sampler =
        settings.sampler.isEmpty() ? std::string("euler") : settings.sampler.toStdString();
    const std::string scheduler =
        settings.scheduler.isEmpty() ? std::string("normal") : settings.scheduler.toStdString();
    return json{
        {"1",
         {{"class_type", "CheckpointLoaderSimple"},
          {"inputs", {{"ckpt_name", settings.checkpoint.toStdString()}}}}},
        {"2", {{"class_type", "LoadImage"}, {"inputs", {{"image", ""}}}}},
        {"3",
         {{"class_type", "VAEEncode"},
          {"inputs", {{"pixels", json::array({"2", 0})}, {"vae", json::array({"1", 2})}}}}},
        {"4",
         {{"class_type", "CLIPTextEncode"},
          {"inputs", {{"text", ""}, {"clip", json::array({"1", 1})}}}}},
        {"5",
         {{"class_type", "CLIPTextEncode"},
          {"inputs", {{"text", ""}, {"clip", json::array({"1", 1})}}}}},
        {"6",
         {{"class_type", "KSampler"},
          {"inputs",
           {{"seed", 0},
            {"steps", settings.steps},
            {"cfg", settings.cfg},
            {"sampler_name", sampler},
            {"scheduler", scheduler},
            {"denoise", 1.0},
            {"model", json::array({"1", 0})},
            {"positive", json::array({"4", 0})},
            {"negative", json::array({"5", 0})},
            {"latent_image", json::array({"3", 0})}}}}},
        {"7",
         {{"class_type", "VAEDecode"},
          {"inputs", {{"samples", json::array({"6", 0})}, {"vae", json::array({"1", 2})}}}}},
        {"8", {{"class_type", "PreviewImage"}, {"inputs", {{"images", json::array({"7", 0})}}}}},
    };
}

std::variant<WorkflowSlots, QString> findWorkflowSlots(const json &workflow)
{
    if (!workflow.is_object() || workflow.empty())
        return QStringLiteral("the workflow is not a JSON object of nodes");
    if (workflow.contains("nodes") && workflow.contains("links"))
        return QStringLiteral("the workflow is in ComfyUI's UI format; export it in API format");
    for (const auto &[id, node] : workflow.items()) {
        if (!node.is_object() || !node.contains("class_type") || !node["class_type"].is_string() ||
            !node.contains("inputs") || !node["inputs"].is_object())
            return QStringLiteral("node %1 of the workflow has no class_type and inputs (is it "
                                  "in API format?)")
                .arg(text(id));
    }
    const auto exactlyOne = [&workflow](const char *classType,
                                        std::string *id) -> std::optional<QString> {
        const std::vector<std::string> ids = nodesOfClass(workflow, classType);
        if (ids.empty())
            return QStringLiteral("the workflow has no %1 node").arg(QLatin1String(classType));
        if (ids.size() > 1)
            return QStringLiteral("the workflow has %1 %2 nodes; it needs exactly one")
                .arg(ids.size())
                .arg(QLatin1String(classType));
        *id = ids.front();
        return std::nullopt;
    };
    WorkflowSlots where;
    if (auto problem = exactlyOne("LoadImage", &where.loadImage))
        return *problem;
    if (auto problem = exactlyOne("KSampler", &where.sampler))
        return *problem;
    const json &samplerInputs = workflow[where.sampler]["inputs"];
    where.positive = linkTarget(samplerInputs.value("positive", json()));
    if (where.positive.empty() || !workflow.contains(where.positive))
        return QStringLiteral("the KSampler's positive input is not linked to a node");
    if (workflow[where.positive]["class_type"] != "CLIPTextEncode")
        return QStringLiteral("the KSampler's positive input comes from a %1 node, not a "
                              "CLIPTextEncode")
            .arg(text(workflow[where.positive]["class_type"].get<std::string>()));
    return where;
}

std::variant<json, QString> fillWorkflow(json workflow, const WorkflowFill &fill)
{
    auto found = findWorkflowSlots(workflow);
    if (const auto *problem = std::get_if<QString>(&found))
        return *problem;
    const WorkflowSlots &where = std::get<WorkflowSlots>(found);
    workflow[where.loadImage]["inputs"]["image"] = fill.image.toStdString();
    workflow[where.positive]["inputs"]["text"] = fill.prompt.toStdString();
    json &sampler = workflow[where.sampler]["inputs"];
    sampler["seed"] = fill.seed;
    sampler["denoise"] = fill.denoise;
    return workflow;
}

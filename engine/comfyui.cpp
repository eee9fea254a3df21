#include "comfyui.h"

using nlohmann::json;

std::optional<QStringList> comfyCheckpoints(const json &objectInfo)
{
    const json *node = objectInfo.is_object() && objectInfo.contains("CheckpointLoaderSimple")
                           ? &objectInfo["CheckpointLoaderSimple"]
                           : nullptr;
    if (!node || !node->is_object())
        return std::nullopt;
    const json *input = node->contains("input") && (*node)["input"].is_object() &&
                                (*node)["input"].contains("required") &&
                                (*node)["input"]["required"].is_object() &&
                                (*node)["input"]["required"].contains("ckpt_name")
                            ? &(*node)["input"]["required"]["ckpt_name"]
                            : nullptr;
    if (!input || !input->is_array() || input->empty())
        return std::nullopt;
    const json *choices = nullptr;
    if ((*input)[0].is_array())
        choices = &(*input)[0];
    else if (input->size() > 1 && (*input)[1].is_object() && (*input)[1].contains("options"))
        choices = &(*input)[1]["options"];
    if (!choices || !choices->is_array())
        return std::nullopt;
    QStringList names;
    for (const json &choice : *choices) {
        if (choice.is_string())
            names.append(QString::fromStdString(choice.get<std::string>()));
    }
    return names;
}

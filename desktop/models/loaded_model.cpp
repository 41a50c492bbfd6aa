// Loaded-model records.
#include "desktop/models/loaded_model.hpp"

#include "core/common/text.hpp"
#include "core/inference/accelerator.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

struct RoleFacts {
    const char* name;
    std::optional<std::uint32_t> edge;
};

RoleFacts loaded_model_role_facts(download::Role role) {
    using download::Role;
    switch (role) {
    case Role::Index: return {"Species index", std::nullopt};
    case Role::Detector: return {"AnimalDetect", 576u};
    case Role::Encoder: return {"DuroviViridavivu", 224u};
    case Role::Gate: return {"Species index", std::nullopt};
    case Role::GateFp: return {"AnimalDetect", std::nullopt};
    case Role::Breed: return {"DuroviViridavivu", std::nullopt};
    case Role::EyeDetector: return {"AdvancedFocus", std::nullopt};
    case Role::FocusMask: return {"AdvancedFocus", std::nullopt};
    }
    return {"", std::nullopt};
}

bool loaded_model_blank(std::string_view text) {
    return common::trim_ascii(text).empty();
}

} // namespace

LoadedModel LoadedModel::resolve(download::Role role, const std::filesystem::path& model_path,
                                 std::string engine, const std::optional<std::string>& version,
                                 const std::optional<std::string>& accelerator_label) {
    const std::string file_name = model_path.filename().string();
    static const download::ModelManifest manifest = download::ModelManifest::embedded();
    const download::ResourceSpec* entry =
        file_name.empty() ? nullptr : manifest.spec_for_install_as(file_name);

    LoadedModel model;
    const RoleFacts facts = loaded_model_role_facts(role);
    model.name = facts.name;
    model.required_edge = facts.edge;
    model.engine = std::move(engine);
    if (version && !loaded_model_blank(*version))
        model.version = *version;
    else if (entry && !loaded_model_blank(entry->model_version))
        model.version = entry->model_version;
    model.encrypted = entry != nullptr && entry->encrypted;
    if (accelerator_label) model.accelerator = inference::accelerator(*accelerator_label);
    return model;
}

std::optional<std::string> model_identity(const std::optional<LoadedModel>& model) {
    if (!model) return std::nullopt;
    if (!model->version) return model->name;
    return model->name + " " + *model->version;
}

nlohmann::ordered_json to_json(const LoadedModel& model) {
    nlohmann::ordered_json out;
    out["name"] = model.name;
    out["version"] = model.version ? nlohmann::ordered_json(*model.version) : nullptr;
    out["engine"] = model.engine;
    out["encrypted"] = model.encrypted;
    out["accelerator"] = model.accelerator ? nlohmann::ordered_json(*model.accelerator) : nullptr;
    out["requiredEdge"] =
        model.required_edge ? nlohmann::ordered_json(*model.required_edge) : nullptr;
    return out;
}

} // namespace server

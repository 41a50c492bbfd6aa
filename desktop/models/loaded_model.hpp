// The record of one loaded model (display name, version, engine, enciphered file, accelerator,
// input edge) that the model loaders keep in the state and the health routes show.
#pragma once

#include "core/download/manifest.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace server {

struct LoadedModel {
    std::string name;
    std::optional<std::string> version;
    std::string engine;
    bool encrypted = false;
    std::optional<std::string> accelerator;
    std::optional<std::uint32_t> required_edge;

    bool operator==(const LoadedModel&) const = default;

    /// The record of the model of `role` loaded from `model_path`: name and input edge from the
    /// role, version from `version` when it is not blank, else from the built-in manifest entry
    /// of the file name; `encrypted` from that entry; the accelerator text recorded for
    /// `accelerator_label`. Never fails.
    static LoadedModel resolve(download::Role role, const std::filesystem::path& model_path,
                               std::string engine, const std::optional<std::string>& version,
                               const std::optional<std::string>& accelerator_label);
};

/// The model's identity as documents name it: its name, then one blank and its version when one
/// is known; nothing without a model. Never fails.
std::optional<std::string> model_identity(const std::optional<LoadedModel>& model);

/// {"name", "version", "engine", "encrypted", "accelerator", "requiredEdge"} in this order, absent
/// values as null. Never fails.
nlohmann::ordered_json to_json(const LoadedModel& model);

} // namespace server

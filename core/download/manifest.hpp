// The model manifest: one `ResourceSpec` per downloadable model file, the built-in table, and the
// lookups that pick the resources this platform needs. Pure data: no file, no network.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace download {

/// What a resource is for.
enum class Role { Index, Detector, Encoder, Gate, GateFp, Breed, EyeDetector, FocusMask };

/// Which inference runtime can use a resource.
enum class Backend { Any, CoreMl, Onnx };

/// The variant name shown in log lines ("Index", "GateFp", "EyeDetector").
std::string_view display_name(Role role);
/// The JSON spelling ("index", "gatefp", "eyedetector").
std::string_view json_name(Role role);
/// The JSON spelling ("any", "coreml", "onnx").
std::string_view json_name(Backend backend);

/// One downloadable resource.
struct ResourceSpec {
    std::string id;
    /// Path on the resource service, relative to its root.
    std::string file;
    /// Name of the installed file or folder inside the models folder.
    std::string install_as;
    std::string version;
    std::string model_version;
    Role role = Role::Index;
    Backend backend = Backend::Any;
    /// Expected SHA-256 of the downloaded bytes, 64 hexadecimal digits.
    std::optional<std::string> sha256;
    std::uint64_t size = 0;
    bool encrypted = false;

    bool operator==(const ResourceSpec&) const = default;

    /// `service_root` (which ends in "/") immediately followed by `file`.
    std::string url(std::string_view service_root) const;
    /// models folder / `install_as`.
    std::filesystem::path dest(const std::filesystem::path& models_folder) const;
    /// True when `file` ends in ".zip", any ASCII case.
    bool is_zip() const;
    /// The same spec with another model version.
    ResourceSpec with_model_version(std::string text) &&;
};

/// The ordered list of resources; every lookup returns the first match.
struct ModelManifest {
    std::vector<ResourceSpec> resources;

    /// Reads {"resources":[...]} or the positional form [[...]]; a spec is an object or the
    /// positional array of its ten fields. Fails with Errc::parse and a message beginning
    /// "parse model manifest: " that names the faulty field or shape.
    static Result<ModelManifest> parse(std::string_view text);
    /// A fresh copy of the built-in table.
    static ModelManifest embedded();

    /// The resources the application cannot work without (shards or the single index, gates,
    /// one detector, one encoder). Never fails; a step that finds nothing adds nothing.
    std::vector<ResourceSpec> required(bool use_coreml, bool coreml_detector,
                                       bool prefer_encrypted_detector) const;
    const ResourceSpec* by_id(std::string_view id) const;
    const ResourceSpec* spec_for_install_as(std::string_view name) const;
    /// The platform's variant of an optional resource; a spec with backend "any" never comes.
    const ResourceSpec* optional_backend_pick(Role role, bool prefer_coreml) const;
};

} // namespace download

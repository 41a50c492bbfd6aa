// installed.json, the need test, the role-based lookup and the index tidying.
#include "core/download/installed.hpp"

#include "core/common/json_depth.hpp"
#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/config/config.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/regular_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <limits>

namespace download {
namespace fs = std::filesystem;
namespace {

// Decides which model resources have to be downloaded, finds installed model files by role, and
// keeps the version record and the index files in step. A need follows from what exists on disk
// and from what installed.json records for the resource id, while finding a file for use looks at
// the disk alone. Each role has a list of accepted names whose order is the lookup preference. The
// record is loaded as a snapshot, so a newly installed version counts only once a new state has
// been saved and loaded again. After an index installation, the two retire functions delete the
// other form of the index.
constexpr std::string_view INDEX_NAMES[] = {"c1d9a4.usearch", "f30b72.usearch", "species.usearch"};
constexpr std::string_view DETECTOR_NAMES[] = {"ae142a.mlmodelc", "ae142a.mlpackage",
                                               "238bfa.mlmodelc", "01ef96.pak"};
constexpr std::string_view ENCODER_NAMES[] = {"BioCLIP2ImageEncoder.mlmodelc",
                                              "BioCLIP2ImageEncoder.mlpackage",
                                              "BioCLIP2ImageEncoder_fp16.onnx"};
constexpr std::string_view GATE_NAMES[] = {"d4a1f8.onnx"};
constexpr std::string_view GATE_FP_NAMES[] = {"9c4e27.onnx"};
constexpr std::string_view BREED_NAMES[] = {"67ace5.onnx"};
constexpr std::string_view EYE_NAMES[] = {"2e91a7.mlmodelc", "2e91a7.mlpackage", "2e91b3.onnx"};
constexpr std::string_view FOCUS_NAMES[] = {"6c4f0d.mlmodelc", "6c4f0d.mlpackage", "6c4f2b.onnx"};

// A path exists when its metadata can be read; any error counts as absent.
bool path_exists(const fs::path& path) {
    std::error_code ec;
    // The status call follows links, so a dangling link counts as absent. Folders count as
    // present, which matters because CoreML bundles such as ae142a.mlmodelc are folders.
    const auto status = fs::status(path, ec);
    return !ec && status.type() != fs::file_type::not_found;
}

// The extra folders are tested first and settle the matter whatever version they hold. Only then
// do the install path and, last, the recorded version count.
std::optional<NeedKind> need_of(const ResourceSpec& spec, const fs::path& models_folder,
                                std::span<const fs::path> extra, const InstalledState& state) {
    std::vector<std::string_view> candidates;
    if (spec.role == Role::Index) {
        // One shard cannot stand in for another: f30b72.usearch does not satisfy the need for
        // c1d9a4.usearch, but the single-file index satisfies either. For the other roles, any
        // accepted name will do.
        candidates = {spec.install_as, "species.usearch"};
    } else {
        auto names = role_file_names(spec.role);
        candidates.assign(names.begin(), names.end());
    }
    for (const auto& folder : extra)
        for (auto name : candidates)
            if (path_exists(folder / std::string(name))) return std::nullopt;
    if (!path_exists(spec.dest(models_folder))) return NeedKind::Absent;
    // An id without a record gives an empty optional, which never equals a version, so a file that
    // is present but unrecorded comes out as Outdated.
    if (state.version_of(spec.id) == spec.version) return std::nullopt;
    return NeedKind::Outdated;
}

} // namespace

InstalledState InstalledState::load(const fs::path& models_folder) {
    const auto text = platform::read_regular_file(models_folder / "installed.json");
    if (!text) return {};
    auto doc = common::parse_outside_json(*text);
    if (doc.is_discarded() || !doc.is_object()) return {};
    InstalledState state;
    for (const auto& [key, value] : doc.items()) {
        // One member that is not text discards the whole record, not just that entry:
        // {"index":"2","breed":3} loads as empty, and resources present in the models folder then
        // count as outdated.
        if (!value.is_string()) return {};
        state.versions[key] = value.get<std::string>();
    }
    return state;
}

std::string InstalledState::text() const {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [id, version] : versions)
        doc[id] = version;
    // Invalid UTF-8 in an id or version is written as the replacement character, where the
    // library's default handler would throw. Other non-ASCII text is written unescaped.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<void> InstalledState::save(const fs::path& models_folder) const {
    std::error_code ec;
    // A folder that already exists is not an error, so repeated saves pass through here.
    fs::create_directories(models_folder, ec);
    if (ec) return fail(Errc::io, fmt::format("{}: {}", models_folder.string(), ec.message()));
    // A torn file would read as empty and mark every resource outdated: replace it whole.
    if (auto written = platform::write_file_atomic(models_folder / "installed.json", text());
        !written)
        return fail(written.error().code, "write installed.json: " + written.error().message);
    return {};
}

std::optional<std::string> InstalledState::version_of(std::string_view id) const {
    auto it = versions.find(std::string(id));
    if (it == versions.end()) return std::nullopt;
    return it->second;
}

std::string_view json_name(NeedKind kind) {
    return kind == NeedKind::Absent ? "absent" : "outdated";
}

// The spans view static arrays, so callers may keep them. A new role needs its own case, otherwise
// it gets the empty list and is never found.
std::span<const std::string_view> role_file_names(Role role) {
    switch (role) {
    case Role::Index:
        return INDEX_NAMES;
    case Role::Detector:
        return DETECTOR_NAMES;
    case Role::Encoder:
        return ENCODER_NAMES;
    case Role::Gate:
        return GATE_NAMES;
    case Role::GateFp:
        return GATE_FP_NAMES;
    case Role::Breed:
        return BREED_NAMES;
    case Role::EyeDetector:
        return EYE_NAMES;
    case Role::FocusMask:
        return FOCUS_NAMES;
    }
    return {};
}

std::vector<Need> needs_in(std::span<const ResourceSpec> specs, const fs::path& models_folder,
                           std::span<const fs::path> extra_folders) {
    // Loaded once, so every spec is judged against the same record.
    const auto state = InstalledState::load(models_folder);
    std::vector<Need> out;
    for (const auto& spec : specs)
        if (auto kind = need_of(spec, models_folder, extra_folders, state))
            out.push_back(Need{spec, *kind});
    return out;
}

std::vector<ResourceSpec> missing_or_outdated_in(std::span<const ResourceSpec> specs,
                                                 const fs::path& models_folder,
                                                 std::span<const fs::path> extra) {
    std::vector<ResourceSpec> out;
    // The needs belong to this loop alone, so their specs can be moved out instead of copied.
    for (auto& need : needs_in(specs, models_folder, extra))
        out.push_back(std::move(need.spec));
    return out;
}

std::vector<ResourceSpec> missing_or_outdated(std::span<const ResourceSpec> specs,
                                              const fs::path& models_folder) {
    return missing_or_outdated_in(specs, models_folder, {});
}

std::vector<ResourceSpec> specs_of(std::span<const Need> needs, NeedKind kind) {
    std::vector<ResourceSpec> out;
    for (const auto& need : needs)
        if (need.kind == kind) out.push_back(need.spec);
    return out;
}

std::uint64_t total_size(std::span<const ResourceSpec> specs) {
    std::uint64_t total = 0;
    for (const auto& spec : specs) {
        // Testing against the room left avoids the wrap-around that adding first would cause: with
        // total at max - 5 and a size of 10, 10 > 5 returns max.
        if (spec.size > std::numeric_limits<std::uint64_t>::max() - total)
            return std::numeric_limits<std::uint64_t>::max();
        total += spec.size;
    }
    return total;
}

// Looks only at the install path and the given state. Unlike needs_in, it takes no account of
// copies in extra folders.
bool needs_download(const ResourceSpec& spec, const fs::path& models_folder,
                    const InstalledState& state) {
    if (!path_exists(spec.dest(models_folder))) return true;
    return state.version_of(spec.id) != spec.version;
}

std::vector<fs::path> installed_search_folders() {
    // Order is priority: the environment variable overrides the bundled resources, which override
    // the data folder. Folders are not tested for existence, since a lookup in a missing one
    // simply finds nothing.
    std::vector<fs::path> folders;
    if (const char* env = std::getenv("WRENLO_MODEL_DIR")) folders.emplace_back(env);
    folders.push_back(config::resources_root() / "models");
    folders.push_back(config::resolve_data_dir() / "models");
#ifdef WRENLO_DEV_MODEL_DIR
    // Only development builds look in the source tree: a released program loads no model file
    // from a path outside its own folders.
    folders.emplace_back(WRENLO_DEV_MODEL_DIR);
#endif
    return folders;
}

std::optional<fs::path> resolve_installed_in(Role role, std::span<const fs::path> folders) {
    // A less preferred name in an earlier folder beats a preferred one in a later folder:
    // 2e91b3.onnx in the first wins over 2e91a7.mlmodelc in the second. The recorded version plays
    // no part.
    for (const auto& folder : folders)
        for (auto name : role_file_names(role))
            if (auto path = folder / std::string(name); path_exists(path)) return path;
    return std::nullopt;
}

std::optional<fs::path> resolve_installed(Role role) {
    return resolve_installed_in(role, installed_search_folders());
}

Result<fs::path> require_installed(Role role) {
    if (auto path = resolve_installed(role)) return *path;
    std::string names;
    for (auto name : role_file_names(role))
        names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", name);
    return fail(Errc::not_found,
                fmt::format("no model installed for {}. Looked for [{}] under $WRENLO_MODEL_DIR, "
                            "{}, <data_dir>/models and the dev Model/ directory.",
                            display_name(role), names,
                            (config::resources_root() / "models").string()));
}

void retire_legacy_index(const ResourceSpec& spec, const fs::path& models_folder) {
    // An index spec with any id other than "index" is a shard. Only a shard makes the single file
    // obsolete.
    if (spec.role != Role::Index || spec.id == "index") return;
    const fs::path legacy = models_folder / "species.usearch";
    if (!path_exists(legacy)) return;
    std::error_code ec;
    fs::remove(legacy, ec);
    if (ec)
        applog::durable(fmt::format("[models] impossible de retirer {}: {} — il sera ignore au "
                                    "chargement",
                                    legacy.string(), ec.message()));
    else
        applog::durable(
            fmt::format("[models] index monolithique retire apres migration: {}", legacy.string()));
}

void retire_shards(const ResourceSpec& spec, const fs::path& models_folder) {
    if (spec.role != Role::Index || spec.id != "index") return;
    std::error_code ec;
    fs::directory_iterator it(models_folder, ec);
    if (ec) return;
    // Paths are gathered first and removed after the scan, because it is unspecified whether a
    // directory iterator notices files removed while it runs.
    std::vector<fs::path> shards;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto& path = it->path();
        const std::string ext = path.extension().string();
        // The length test must come first, since substr(1) on an empty extension would throw. The
        // dot is dropped and case ignored, so "X.USEARCH" matches too.
        if (ext.size() > 1 &&
            common::equals_ascii_nocase(std::string_view(ext).substr(1), "usearch") &&
            path.filename() != "species.usearch")
            shards.push_back(path);
    }
    // Each removal has its own error code, so one failure does not stop the rest. A known shard
    // left behind would still be found before the new single file, because INDEX_NAMES lists the
    // shards first.
    for (const auto& shard : shards) {
        std::error_code rm;
        fs::remove(shard, rm);
        if (rm)
            applog::durable(fmt::format("[models] impossible de retirer {}: {} — il primerait sur "
                                        "le monolithe au chargement",
                                        shard.string(), rm.message()));
        else
            applog::durable(fmt::format(
                "[models] fragment d'index retire (retour au fichier unique): {}", shard.string()));
    }
}

} // namespace download

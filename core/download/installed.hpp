// What the models folder holds: the record of installed versions ("installed.json"), which
// resources must be downloaded, the role-based lookup of installed files, and the tidying that
// keeps the species index in one form.
#pragma once

#include "core/common/result.hpp"
#include "core/download/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace download {

/// Installed version of each resource id, as kept in "installed.json".
struct InstalledState {
    std::map<std::string, std::string> versions;

    /// Reads folder/"installed.json". Never fails: a missing, unreadable or malformed file (not
    /// one JSON object of text members) gives the empty state.
    static InstalledState load(const std::filesystem::path& models_folder);
    /// The exact file text: pretty-printed with two spaces, keys in byte order, "{}" when empty,
    /// no final newline.
    std::string text() const;
    /// Creates the folder, then replaces "installed.json" through a temporary file, fsync and
    /// rename. Fails with the folder's error, or "write installed.json: ..." (the old file stays).
    Result<void> save(const std::filesystem::path& models_folder) const;
    std::optional<std::string> version_of(std::string_view id) const;
};

/// Why a resource must be downloaded.
enum class NeedKind { Absent, Outdated };
/// "absent" or "outdated".
std::string_view json_name(NeedKind kind);

struct Need {
    ResourceSpec spec;
    NeedKind kind = NeedKind::Absent;
};

/// The installed names that count for a role, in lookup order.
std::span<const std::string_view> role_file_names(Role role);

/// Every spec that is absent or outdated in the models folder, in input order. A spec found
/// under one of its candidate names in an extra folder (searched first) has no need.
std::vector<Need> needs_in(std::span<const ResourceSpec> specs,
                           const std::filesystem::path& models_folder,
                           std::span<const std::filesystem::path> extra_folders);
std::vector<ResourceSpec> missing_or_outdated_in(std::span<const ResourceSpec> specs,
                                                 const std::filesystem::path& models_folder,
                                                 std::span<const std::filesystem::path> extra);
std::vector<ResourceSpec> missing_or_outdated(std::span<const ResourceSpec> specs,
                                              const std::filesystem::path& models_folder);
/// The specs of the needs of that kind, in order.
std::vector<ResourceSpec> specs_of(std::span<const Need> needs, NeedKind kind);
/// The sum of the sizes, saturating.
std::uint64_t total_size(std::span<const ResourceSpec> specs);
/// True when nothing is at the install path or the recorded version differs from the manifest's.
bool needs_download(const ResourceSpec& spec, const std::filesystem::path& models_folder,
                    const InstalledState& state);

/// The folders searched by `resolve_installed`: $WRENLO_MODEL_DIR, resources root/models, data
/// folder/models and, in development builds only, the source tree's model folder.
std::vector<std::filesystem::path> installed_search_folders();
/// The first existing file of the role, folders before names; nothing when none exists.
std::optional<std::filesystem::path>
resolve_installed_in(Role role, std::span<const std::filesystem::path> folders);
std::optional<std::filesystem::path> resolve_installed(Role role);
/// `resolve_installed`, or the error "no model installed for {role}. Looked for [...] under ...".
Result<std::filesystem::path> require_installed(Role role);

/// After a shard was installed: removes the single-file index "species.usearch". Logs; never fails.
void retire_legacy_index(const ResourceSpec& spec, const std::filesystem::path& models_folder);
/// After the single-file index was installed: removes every other "*.usearch" file. Logs; never
/// fails.
void retire_shards(const ResourceSpec& spec, const std::filesystem::path& models_folder);

} // namespace download

// Species packs: folders of ready-made species embeddings under ~/.wrenlo/packs, their listing
// and removal, the two writers of a pack folder, and the merge of every pack into one global
// vector index with its parallel species list.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pack {

/// Floats per species vector.
inline constexpr std::size_t EMBED_DIM = 1024;

/// "manifest.json" of a pack folder; every field is required when read.
struct PackManifest {
    std::string name;
    std::string version;
    std::string animal_class;
    std::uint64_t species_count = 0;
};

/// The manifest as pretty JSON (two spaces), keys "name", "version", "animal_class",
/// "species_count" in that order.
std::string manifest_text(const PackManifest& manifest);
/// Reads a manifest text; fails (Errc::parse) on invalid JSON or a missing or mistyped field.
Result<PackManifest> parse_manifest(std::string_view text);

class PackManager {
public:
    PackManager(std::filesystem::path packs_dir, std::filesystem::path root_dir)
        : packs_dir_(std::move(packs_dir)), root_dir_(std::move(root_dir)) {}

    /// $HOME/.wrenlo/packs and $HOME/.wrenlo; fails with "cannot determine home directory"
    /// when HOME is unset or empty.
    static Result<PackManager> default_paths();

    const std::filesystem::path& packs_dir() const { return packs_dir_; }
    const std::filesystem::path& root_dir() const { return root_dir_; }
    std::filesystem::path pack_dir(std::string_view name) const { return packs_dir_ / name; }
    std::filesystem::path global_index_path() const { return root_dir_ / "global.usearch"; }
    std::filesystem::path global_catalog_path() const { return root_dir_ / "global_species.json"; }

    /// The manifests of the pack folders, sorted by name (byte order); empty when the packs
    /// folder does not exist. Folders without a manifest are skipped; an unreadable entry or
    /// manifest, or a manifest that does not parse, fails the whole listing.
    Result<std::vector<PackManifest>> list_installed() const;

    /// Removes the pack folder and rebuilds the global index. A name that is not one plain folder
    /// name fails like a missing pack: "pack '{}' not installed".
    Result<void> remove_pack(std::string_view name) const;

    /// Merges every pack into "global.usearch" (keys 0.. in listing order) and
    /// "global_species.json"; with no pack, deletes both. Each file is replaced atomically; any
    /// failure before the save leaves the previous files as they were.
    Result<void> rebuild_global_index() const;

private:
    std::filesystem::path packs_dir_;
    std::filesystem::path root_dir_;
};

/// Creates the folder (with parents) and writes its "manifest.json".
Result<void> write_pack_manifest(const std::filesystem::path& folder, const PackManifest& manifest);

/// Writes the vectors as little-endian floats to folder/"embeddings.f32" (the folder must exist).
/// Fails with "embedding dim {} != EMBED_DIM 1024" for the first vector of another length and
/// then writes nothing.
Result<void> write_pack_embeddings(const std::filesystem::path& folder,
                                   const std::vector<std::vector<float>>& vectors);

} // namespace pack

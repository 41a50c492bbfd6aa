// The species vector index: memory-mapped USearch files (one full index or shards), the set the
// engine holds, and the file checks used before downloaded index files are put in place.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bioclip {

inline constexpr std::size_t kIndexDimensions = 1024;
inline constexpr std::size_t kDefaultOverfetch = 2048;
inline constexpr std::size_t kDefaultExpansionSearch = 512;
inline constexpr const char *kFullIndexFile = "species.usearch";
inline constexpr const char *kRestShardFile = "f30b72.usearch";
inline constexpr const char *kInsectShardFile = "c1d9a4.usearch";

/// The raw result of a vector search: keys nearest first and their cosine distances.
struct Neighbours {
    std::vector<std::uint64_t> keys;
    std::vector<float> distances;
};

/// One open, memory-mapped, read-only index file. Searches may run from many threads at once.
class VectorIndex {
public:
    struct Impl;
    explicit VectorIndex(std::unique_ptr<Impl> impl);
    ~VectorIndex();
    VectorIndex(const VectorIndex &) = delete;
    VectorIndex &operator=(const VectorIndex &) = delete;

    const std::filesystem::path &path() const;
    std::size_t size() const;
    std::size_t expansion_search() const;
    /// The k nearest vectors to `query`, nearest first. Fails with "usearch search: {}".
    Result<Neighbours> search(std::span<const float> query, std::size_t k) const;

private:
    std::unique_ptr<Impl> impl_;
};

/// The engine's index set: shards in load order and whether insects are covered.
struct LoadedIndex {
    std::vector<std::shared_ptr<const VectorIndex>> shards;
    bool insects = false;
};

/// Opens one index file as a view. `expected_size` 0 skips the size check. Fails with "usearch
/// new: {}", "index path to_str", "usearch view {}: {}" or "index/catalog size mismatch: {} vs
/// {}".
Result<std::shared_ptr<const VectorIndex>> load_index(const std::filesystem::path &path,
                                                      std::size_t expected_size);

/// The number of vectors of an index file (opened and closed at once); fails like `load_index`.
Result<std::size_t> check_index_file(const std::filesystem::path &path);

/// The one rule for parked downloads before they are placed: every parked index file
/// ("*.usearch.pending") must pass `check_index_file`; other parked files (models) are no
/// indexes and pass. The first failure names the file and says it stays parked.
Result<void> check_parked_indexes(std::span<const std::filesystem::path> parked);

/// The folder itself when it holds "f30b72.usearch" or "species.usearch".
std::optional<std::filesystem::path> index_source(const std::filesystem::path &folder);

/// Loads a single index file or a folder of shards. Fails with "index introuvable: {}",
/// "lecture du dossier de fragments {}: ...", "aucun fragment d'index charge depuis {}" or the
/// first file's `load_index` error.
Result<LoadedIndex> load_index_set(const std::filesystem::path &path, std::size_t catalog_size);

/// "insect", "rest".
std::vector<std::string> download_groups();

/// The expansion-search value WRENLO_EF_SEARCH asks for: its number when it parses (0 means
/// "keep"), 512 when it is missing or malformed.
std::optional<std::size_t> ef_search_setting(const std::optional<std::string> &value);

} // namespace bioclip

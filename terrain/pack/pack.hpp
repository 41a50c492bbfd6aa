// Relief tile packs: one read-only file holding the Terrarium PNG tiles of a range of Web
// Mercator levels, with a fixed index after the header so that a tile costs one seek and one read.
#pragma once

#include "terrain/terrain_error.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace terrain::pack {

/// Highest level a pack may hold: 12 bytes per position of 4^level tiles stop fitting a signed
/// 64-bit size past it, and the packs in use stop far below.
inline constexpr std::uint8_t MAX_LEVEL = 30;

/// Number of index entries of the levels min..=max (sum of 4^z); 0 when max < min. Saturates at
/// the largest 64-bit value for ranges no file could hold.
std::uint64_t tile_count(std::uint8_t min, std::uint8_t max);

/// Entry number of tile (z, x, y) in a pack whose levels start at min: the tiles of the levels
/// below z, then rows from the north and columns from the west. No range checks.
std::uint64_t tile_index(std::uint8_t min, std::uint8_t z, std::uint32_t x, std::uint32_t y);

/// Where one tile's bytes lie in the file; length 0 means no tile is stored there.
struct IndexEntry {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

/// One open pack: its index in memory and the file, read by one reader at a time.
class Pack {
public:
    /// Opens the file and reads its header and whole index. Fails with "ouverture de {path}"
    /// (cause: the system error), "failed to fill whole buffer" (short header), "{path} n'est pas
    /// un pack de relief", "version de pack non prise en charge {v}", "plage de zoom invalide
    /// {a}–{b}" (reversed range or a level above MAX_LEVEL) or "index du pack tronqué" (the file
    /// is shorter than the index). A failed open leaves nothing open.
    static TerrainResult<std::shared_ptr<Pack>> open(const std::filesystem::path& path);

    ~Pack();
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    /// The stored bytes of tile (z, x, y); empty when the entry's length is 0. Fails with "tuile
    /// {z}/{x}/{y} absente du pack (zoom {a}–{b})" outside the pack's levels or grid, the system
    /// error of a failed seek or read, or "failed to fill whole buffer" when the file ends before
    /// the entry does. A failed read leaves the pack usable.
    TerrainResult<std::vector<std::uint8_t>> read(std::uint8_t z, std::uint32_t x,
                                                  std::uint32_t y) const;

    /// True when the pack's levels include z. Never fails.
    bool contains(std::uint8_t z) const { return lowest_ <= z && z <= highest_; }
    std::uint8_t lowest() const { return lowest_; }
    std::uint8_t highest() const { return highest_; }
    const std::vector<IndexEntry>& index() const { return index_; }

private:
    Pack(int fd, std::uint8_t lowest, std::uint8_t highest, std::vector<IndexEntry> index);

    int fd_;
    mutable std::mutex file_mutex_; ///< a tile read is a seek then a read
    std::uint8_t lowest_;
    std::uint8_t highest_;
    std::vector<IndexEntry> index_;
};

} // namespace terrain::pack

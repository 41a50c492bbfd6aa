// The relief source: installed packs serving decoded Terrarium tiles through the bounded cache.
#pragma once

#include "terrain/pack/pack.hpp"
#include "terrain/source/source_tile.hpp"
#include "terrain/source/tile_cache.hpp"
#include "terrain/terrain_error.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

namespace terrain::source {

using SharedPack = std::shared_ptr<const pack::Pack>;

/// Shared by every request and the pack download; all members are safe to call concurrently.
/// Reads and decodes run on the caller's thread: call it from a worker, never a network thread.
class TerrariumSource {
public:
    /// A source over the opened packs (order kept) with an empty cache of 512 tiles.
    explicit TerrariumSource(std::vector<SharedPack> packs = {});

    /// Appends one opened pack; cached tiles stay. Never fails.
    void add_pack(SharedPack pack);

    /// The highest level up to which the installed levels run without a gap from 0; none when
    /// no pack holds level 0. Never above pack::MAX_LEVEL.
    std::optional<std::uint8_t> max_zoom() const;

    /// The first pack (in the order added) holding level z; null when none does.
    SharedPack pack_for(std::uint8_t z) const;

    /// The decoded tile (z, x, y), from the cache or loaded once for all its concurrent callers.
    /// Fails with the error of `load`; failures are not cached.
    TerrainResult<SharedTile> tile(std::uint8_t z, std::uint32_t x, std::uint32_t y);

    /// Reads and decodes one tile, bypassing the cache. Fails with "niveau de zoom non installé",
    /// the pack's read error or the decoder's error.
    TerrainResult<SourceTile> load(const SourceKey& key) const;

private:
    mutable std::shared_mutex packs_mutex_;
    std::vector<SharedPack> packs_;
    TileCache cache_;
};

} // namespace terrain::source

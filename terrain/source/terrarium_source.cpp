// The relief source: pack lookup by level, completeness of the installed levels, cached tiles.
#include "terrain/source/terrarium_source.hpp"

#include "terrain/source/terrarium_decode.hpp"

#include <fmt/core.h>

#include <exception>
#include <mutex>

namespace terrain::source {

// Serves decoded elevation tiles from a growing list of packs. A request goes through the cache,
// and on a miss its loader picks the first pack holding the level, reads the encoded bytes and
// decodes them on the calling thread. The pack list has its own reader/writer lock, held just for
// a scan or an append, so reading and decoding run outside it.
TerrariumSource::TerrariumSource(std::vector<SharedPack> packs) : packs_(std::move(packs)) {}

void TerrariumSource::add_pack(SharedPack pack) {
    std::unique_lock lock(packs_mutex_);
    packs_.push_back(std::move(pack));
}

std::optional<std::uint8_t> TerrariumSource::max_zoom() const {
    {
        std::shared_lock lock(packs_mutex_);
        bool has_base = false;
        for (const SharedPack& pack : packs_)
            has_base = has_base || pack->lowest() == 0;
        if (!has_base) return std::nullopt;
    }
    // pack_for takes the shared lock itself, so the block above has to end first: a thread may not
    // lock a shared_mutex it already holds. Packs for levels 0-5 and 6-7 give 7; without the
    // second, the loop stops at 5.
    std::uint8_t z = 0;
    while (z < pack::MAX_LEVEL && pack_for(std::uint8_t(z + 1)))
        ++z;
    return z;
}

SharedPack TerrariumSource::pack_for(std::uint8_t z) const {
    std::shared_lock lock(packs_mutex_);
    for (const SharedPack& pack : packs_) {
        if (pack->contains(z)) return pack;
    }
    return nullptr;
}

TerrainResult<SharedTile> TerrariumSource::tile(std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    SourceKey key{z, x, y};
    return cache_.get(key, [&]() -> TerrainResult<SourceTile> {
        // A load that ends abnormally (out of memory) becomes an error like any other.
        try {
            return load(key);
        } catch (const std::exception& e) {
            return std::unexpected(TerrainError{e.what(), {}}.wrapped(
                fmt::format("chargement de la tuile {}/{}/{} interrompu", z, x, y)));
        }
    });
}

TerrainResult<SourceTile> TerrariumSource::load(const SourceKey& key) const {
    SharedPack pack = pack_for(key.z);
    if (!pack) return terrain_fail("niveau de zoom non installé");
    auto bytes = pack->read(key.z, key.x, key.y);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto heights = decode_terrarium(*bytes);
    if (!heights) return std::unexpected(std::move(heights.error()));
    return SourceTile{std::move(*heights)};
}

} // namespace terrain::source

// The source-tile cache: an LRU map of once-cells, locked only for one lookup or insertion.
#include "terrain/source/tile_cache.hpp"

#include <cassert>

namespace terrain::source {

TileCache::TileCache(std::size_t capacity) : capacity_(capacity) {
    assert(capacity > 0 && "a cache holds at least one tile");
}

std::shared_ptr<TileCache::Cell> TileCache::cell_for(const SourceKey& key) {
    std::lock_guard lock(mutex_);
    if (auto found = by_key_.find(key); found != by_key_.end()) {
        order_.splice(order_.begin(), order_, found->second);
        return found->second->second;
    }
    if (order_.size() >= capacity_) {
        // The evicted cell stays valid for whoever holds it; a later request makes a new one.
        by_key_.erase(order_.back().first);
        order_.pop_back();
    }
    order_.emplace_front(key, std::make_shared<Cell>());
    by_key_.emplace(key, order_.begin());
    return order_.front().second;
}

TerrainResult<SharedTile> TileCache::get(const SourceKey& key, const Loader& load) {
    std::shared_ptr<Cell> cell = cell_for(key);
    std::lock_guard lock(cell->load_mutex);
    if (cell->tile) return cell->tile;
    TerrainResult<SourceTile> loaded = load();
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    cell->tile = std::make_shared<const SourceTile>(std::move(*loaded));
    return cell->tile;
}

std::size_t TileCache::size() const {
    std::lock_guard lock(mutex_);
    return order_.size();
}

} // namespace terrain::source

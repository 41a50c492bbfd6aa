// The source-tile cache: decoded tiles by key with least-recently-used eviction, and one load at a
// time per key so that concurrent requests for one tile share its load.
#pragma once

#include "terrain/source/source_tile.hpp"
#include "terrain/terrain_error.hpp"

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace terrain::source {

using SharedTile = std::shared_ptr<const SourceTile>;

class TileCache {
public:
    using Loader = std::function<TerrainResult<SourceTile>()>;

    /// Capacity of the relief source's cache: 512 tiles of 256 KiB.
    static constexpr std::size_t DEFAULT_CAPACITY = 512;

    explicit TileCache(std::size_t capacity = DEFAULT_CAPACITY);

    /// The tile of `key`, loading it with `load` on the caller's thread when it is not cached.
    /// Callers of one key wait for the load under way and take its tile. Returns the loader's
    /// error to the caller whose load failed; failures are never cached, so the next caller loads
    /// again.
    TerrainResult<SharedTile> get(const SourceKey& key, const Loader& load);

    /// Number of keys held (loaded or being loaded). Never fails.
    std::size_t size() const;

private:
    /// A key's once-cell: empty until a load succeeds; its mutex admits one load at a time.
    struct Cell {
        std::mutex load_mutex;
        SharedTile tile;
    };
    using Order = std::list<std::pair<SourceKey, std::shared_ptr<Cell>>>;

    std::shared_ptr<Cell> cell_for(const SourceKey& key);

    std::size_t capacity_;
    mutable std::mutex mutex_; ///< held for one lookup or insertion, never while loading
    Order order_;              ///< most recently used first
    std::unordered_map<SourceKey, Order::iterator, SourceKeyHash> by_key_;
};

} // namespace terrain::source

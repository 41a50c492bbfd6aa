// The relief source and its cache: installed levels, packs added while running, shared loads,
// uncached failures and least-recently-used eviction.
#include "terrain/source/terrarium_source.hpp"

#include "core/tests/support/test_support.hpp"
#include "terrain/tests/support/relief_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

namespace terrarium_source_test {

using relief_fixtures::Buf;
using relief_fixtures::PackLayout;
using terrain::TerrainResult;
using terrain::pack::Pack;
using terrain::source::SharedPack;
using terrain::source::SourceKey;
using terrain::source::SourceTile;
using terrain::source::TerrariumSource;
using terrain::source::TileCache;

// Pack files are written to temporary folders and opened again for the TerrariumSource tests,
// while the TileCache tests pass in loaders that count their calls. In both groups reuse is shown
// by comparing the returned tile handles: equal handles mean the cached tile, different ones a new
// load. Eviction depends on the order of requests, because a hit also renews a tile, so the
// requests in those tests cannot be reordered freely.
SharedPack write_pack(const testing_support::TempDir& dir, const std::string& name,
                      const PackLayout& layout) {
    auto path = dir / name;
    relief_fixtures::write_file(path, relief_fixtures::pack_bytes(layout));
    auto pack = Pack::open(path);
    EXPECT_TRUE(pack) << pack.error().text();
    return pack ? *pack : nullptr;
}

// One value throughout, so a test can tell from any height which load produced the tile.
SourceTile flat(float height) {
    return SourceTile{std::vector<float>(terrain::source::TILE_HEIGHTS, height)};
}

TEST(TerrariumSource, MaxZoomCountsLevelsWithoutAGapFromZero) {
    testing_support::TempDir dir;
    // The layouts read version, lowest level, highest level. No tiles are stored, so max_zoom has
    // to work from the levels a pack declares and not from its contents.
    SharedPack base = write_pack(dir, "base.pack", {1, 0, 5});
    SharedPack detail = write_pack(dir, "detail.pack", {2, 6, 7});
    SharedPack beyond_gap = write_pack(dir, "gap.pack", {2, 7, 8});
    struct Case {
        const char* name;
        std::vector<SharedPack> packs;
        std::optional<std::uint8_t> expected;
    };
    // Counting starts at 0 and stops at the first missing level, whatever the order of the packs.
    // Base with levels 7 and 8 therefore gives 5, because 6 is missing, and detail alone gives no
    // value at all, because 0 is.
    const Case cases[] = {
        {"base and detail", {base, detail}, 7},
        {"detail listed first", {detail, base}, 7},
        {"base alone", {base}, 5},
        {"detail alone", {detail}, std::nullopt},
        {"nothing installed", {}, std::nullopt},
        {"a gap at level 6", {base, beyond_gap}, 5},
    };
    for (const Case& c : cases) {
        TerrariumSource source(c.packs);
        EXPECT_EQ(source.max_zoom(), c.expected) << c.name;
    }
    TerrariumSource both({base, detail});
    EXPECT_EQ(both.pack_for(6), detail);
    EXPECT_EQ(both.pack_for(0), base);
    EXPECT_EQ(both.pack_for(8), nullptr);
}

TEST(TerrariumSource, DetailPackAddedWhileRunningServesItsLevels) {
    testing_support::TempDir dir;
    const Buf sea = relief_fixtures::flat_tile_png(0.0);
    const Buf hill = relief_fixtures::tile_png([](int px, int py) { return 100.0 + px + 2 * py; });
    // The pack holds one real tile, 0/0/0; all its other positions have an index entry of length
    // zero.
    TerrariumSource source({write_pack(dir, "base.pack", {1, 0, 5, 0, {{0, 0, 0, sea}}})});
    EXPECT_EQ(source.max_zoom(), 5);

    // The same tile is requested again after add_pack, so this refusal must not be remembered.
    auto missing = source.tile(6, 1, 2);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "niveau de zoom non installé");

    source.add_pack(write_pack(dir, "detail.pack", {2, 6, 7, 0, {{6, 1, 2, hill}}}));
    EXPECT_EQ(source.max_zoom(), 7);
    auto tile = source.tile(6, 1, 2);
    ASSERT_TRUE(tile) << tile.error().text();
    EXPECT_EQ((*tile)->at(0, 0), 100.0f);
    // 100 + 3 + 2 * 5 = 113; with x and y swapped it would be 111.
    EXPECT_EQ((*tile)->at(3, 5), 113.0f);
    EXPECT_EQ(*source.tile(6, 1, 2), *tile) << "the second request is served from the cache";

    // An empty entry is the decoder's error, and it is tried again on the next request.
    auto empty = source.tile(1, 0, 0);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().text().starts_with("png: ")) << empty.error().text();
    // Level 2 has columns 0 to 3, so x = 4 is outside the grid although the pack covers the level.
    auto outside = source.tile(2, 4, 0);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().text(), "tuile 2/4/0 absente du pack (zoom 0\u20135)");
}

TEST(TerrariumSource, EvictedTileIsReadFromThePackAgain) {
    testing_support::TempDir dir;
    const Buf tile = relief_fixtures::flat_tile_png(42.0);
    PackLayout layout{1, 0, 5};
    // Every index entry points at the same bytes, so all 1024 positions of level 5 exist while the
    // PNG is stored once.
    layout.every_tile = &tile;
    TerrariumSource source({write_pack(dir, "base.pack", layout)});
    // 513 distinct level-5 tiles: the first one requested is the least recently used.
    auto first = source.tile(5, 0, 0);
    ASSERT_TRUE(first);
    auto second = source.tile(5, 1, 0);
    // Walks the grid row by row: i = 33 is tile (1, 1). With the two requests above this makes 512
    // tiles, filling rows 0 to 15.
    for (std::uint32_t i = 2; i < 512; ++i)
        ASSERT_TRUE(source.tile(5, i % 32, i / 32));
    // This request is also a use: it makes (5, 0, 0) the most recent, which leaves (5, 1, 0) as
    // the oldest.
    EXPECT_EQ(*source.tile(5, 0, 0), *first) << "512 tiles fit";
    ASSERT_TRUE(source.tile(5, 0, 16)); // the 513th evicts (5, 1, 0), now the least recently used
    EXPECT_EQ(*source.tile(5, 0, 0), *first);
    auto again = source.tile(5, 1, 0);
    ASSERT_TRUE(again);
    // All tiles have the same heights, so the difference shows a separate object, not other
    // content.
    EXPECT_NE(*again, *second) << "a new load after eviction";
    EXPECT_EQ((*again)->at(7, 7), 42.0f);
}

TEST(TileCache, ConcurrentRequestsForOneKeyShareOneLoad) {
    TileCache cache;
    std::atomic<int> loads{0};
    constexpr int callers = 6;
    std::latch started(callers);
    TileCache::Loader slow = [&]() -> TerrainResult<SourceTile> {
        ++loads;
        started.wait(); // every caller has asked before the load ends
        return flat(3.0f);
    };
    // Sized in advance and written by slot number, so the threads need no lock among themselves.
    std::vector<terrain::source::SharedTile> got(callers);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            // Must come before get: the thread that runs the loader waits there for the latch, and
            // would wait forever if it counted down only after get returned.
            started.count_down();
            auto tile = cache.get(SourceKey{4, 2, 9}, slow);
            if (tile) got[std::size_t(i)] = *tile;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(loads.load(), 1);
    for (const auto& tile : got)
        EXPECT_EQ(tile, got[0]);
    // Needed besides the comparison above, because empty slots left by failed requests would all
    // be equal too.
    ASSERT_TRUE(got[0]);
    EXPECT_EQ(got[0]->heights[0], 3.0f);
}

TEST(TileCache, FailedLoadsAreNotKeptAndLeastRecentlyUsedKeysLeave) {
    TileCache cache(3);
    // Also serves as the height of the next tile, so each successful load gives a different one.
    int loads = 0;
    bool fail = true;
    TileCache::Loader load = [&]() -> TerrainResult<SourceTile> {
        ++loads;
        if (fail) return terrain::terrain_fail("tuile illisible");
        return flat(float(loads));
    };
    auto failed = cache.get({0, 0, 0}, load);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "tuile illisible");
    fail = false;
    // The failure was load 1, so this is load 2; the request after it is a hit and leaves the
    // count there.
    auto loaded = cache.get({0, 0, 0}, load);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loads, 2) << "the failure was not remembered";
    EXPECT_EQ(*cache.get({0, 0, 0}, load), *loaded);
    EXPECT_EQ(loads, 2);

    ASSERT_TRUE(cache.get({1, 0, 0}, load));
    ASSERT_TRUE(cache.get({1, 1, 0}, load));
    ASSERT_TRUE(cache.get({0, 0, 0}, load)); // (1, 0, 0) becomes the least recently used
    // Loads 3 and 4 filled the three places and the hit on (0, 0, 0) renewed it, so load 5 pushes
    // out (1, 0, 0).
    ASSERT_TRUE(cache.get({1, 0, 1}, load));
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_EQ(loads, 5);
    EXPECT_EQ(*cache.get({0, 0, 0}, load), *loaded);
    EXPECT_EQ(loads, 5);
    ASSERT_TRUE(cache.get({1, 0, 0}, load));
    EXPECT_EQ(loads, 6) << "the evicted key loads again";
}

} // namespace terrarium_source_test

// Relief tile packs: index arithmetic, both header versions, refused files and single tile reads.
#include "terrain/pack/pack.hpp"

#include "core/tests/support/test_support.hpp"
#include "terrain/tests/support/relief_fixtures.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace relief_pack_test {

using relief_fixtures::Buf;
using relief_fixtures::pack_bytes;
using relief_fixtures::PackLayout;
using relief_fixtures::PackTile;
using terrain::pack::Pack;

// Writes the bytes to a fixed name in the directory and opens the result, so each call replaces
// the file of the previous one. A refused pack is recorded as a failure and returned as null,
// which callers check before use. The error text is evaluated only when the expectation fails.
std::shared_ptr<Pack> open_written(const testing_support::TempDir& dir, const Buf& bytes) {
    auto path = dir / "relief.pack";
    relief_fixtures::write_file(path, bytes);
    auto pack = Pack::open(path);
    EXPECT_TRUE(pack) << pack.error().text();
    return pack ? *pack : nullptr;
}

TEST(ReliefPackIndex, CountsAndEntryNumbers) {
    struct Count {
        std::uint8_t min, max;
        std::uint64_t expected;
    };
    // Level z holds 4^z tiles, so levels 0-2 give 1 + 4 + 16 = 21 and levels 6-7 give 4096 + 16384
    // = 20480. A reversed range counts as 0. Levels 0-30 give (4^31 - 1) / 3, which needs 64 bits.
    static const Count counts[] = {{0, 0, 1},     {0, 2, 21}, {0, 5, 1365},
                                   {6, 7, 20480}, {3, 2, 0},  {0, 30, 1537228672809129301ull}};
    for (const Count& c : counts)
        EXPECT_EQ(terrain::pack::tile_count(c.min, c.max), c.expected)
            << int(c.min) << "-" << int(c.max);

    struct Index {
        std::uint8_t min, z;
        std::uint32_t x, y;
        std::uint64_t expected;
    };
    // Entries run level by level from the lowest one, then row by row. Tile (2, 1, 3) comes after
    // the 1 + 4 tiles of levels 0 and 1, at 5 + 3 × 4 + 1 = 18. With 6 as the lowest level, the
    // count starts at 0 there.
    static const Index indexes[] = {{0, 2, 1, 3, 18},
                                    {0, 0, 0, 0, 0},
                                    {6, 6, 0, 0, 0},
                                    {6, 7, 0, 0, 4096},
                                    {6, 6, 63, 63, 4095}};
    for (const Index& c : indexes) {
        EXPECT_EQ(terrain::pack::tile_index(c.min, c.z, c.x, c.y), c.expected)
            << int(c.z) << "/" << c.x << "/" << c.y;
    }
}

TEST(ReliefPack, OpensBothVersionsAndReadsStoredTiles) {
    testing_support::TempDir dir;
    const Buf a{1, 2, 3, 4, 5};
    const Buf b{9, 8, 7};
    struct Case {
        const char* name;
        PackLayout layout;
        std::uint8_t lowest, highest;
        std::size_t entries;
        PackTile probe; ///< read back and compared
    };
    // A layout lists the version, the lowest and highest level, the filler byte for ignored header
    // slots, and the stored tiles. The noise cases check that filler in those slots does not
    // change the levels that are read.
    static const Case cases[] = {
        {"version 1, level 0 only: one entry at offset 16",
         {1, 0, 0, 0, {{0, 0, 0, a}}},
         0,
         0,
         1,
         {0, 0, 0, a}},
        {"version 1, levels 0-2",
         {1, 0, 2, 0, {{2, 1, 3, a}, {1, 1, 0, b}}},
         0,
         2,
         21,
         {2, 1, 3, a}},
        {"version 2, levels 6-7, last tile of level 7",
         {2, 6, 7, 0, {{7, 127, 127, b}}},
         6,
         7,
         20480,
         {7, 127, 127, b}},
        {"version 2, first tile of level 7 is entry 4096",
         {2, 6, 7, 0, {{7, 0, 0, a}}},
         6,
         7,
         20480,
         {7, 0, 0, a}},
        {"ignored slot bytes hold noise", {2, 1, 2, 0xEE, {{1, 1, 1, b}}}, 1, 2, 20, {1, 1, 1, b}},
        {"version 1 slot noise", {1, 0, 1, 0xFF, {{1, 0, 1, a}}}, 0, 1, 5, {1, 0, 1, a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pack = open_written(dir, pack_bytes(c.layout));
        ASSERT_TRUE(pack);
        EXPECT_EQ(pack->lowest(), c.lowest);
        EXPECT_EQ(pack->highest(), c.highest);
        // The index has an entry for every possible tile of the range, stored or not; each of
        // these packs stores just one.
        EXPECT_EQ(pack->index().size(), c.entries);
        EXPECT_TRUE(pack->contains(c.lowest));
        EXPECT_FALSE(pack->contains(c.highest + 1));
        auto bytes = pack->read(c.probe.z, c.probe.x, c.probe.y);
        ASSERT_TRUE(bytes) << bytes.error().text();
        EXPECT_EQ(*bytes, c.probe.bytes);
    }
    // The stored entry of (7, 0, 0) in a 6-7 pack is entry 4096, right after level 6's 4096.
    auto pack = open_written(dir, pack_bytes({2, 6, 7, 0, {{7, 0, 0, a}}}));
    EXPECT_EQ(pack->index()[4096].length, a.size());
    // The version 2 header takes 20 bytes and each entry 12, so the only stored tile begins right
    // after the index, at 20 + 12 × 20480 = 245780.
    EXPECT_EQ(pack->index()[4096].offset, 20u + 12u * 20480u);
}

TEST(ReliefPack, RefusesFilesThatAreNotPacks) {
    testing_support::TempDir dir;
    // The rest of this file stays a complete pack, so the first byte alone is the cause of the
    // refusal.
    Buf wrong_magic = pack_bytes({1, 0, 2, 0, {}});
    wrong_magic[0] = 'X';
    Buf v1_level2 = pack_bytes({1, 0, 2, 0, {}});
    // Levels 0-2 need 21 entries after the 16-byte header, and this leaves room for 20.
    v1_level2.resize(16 + 12 * 20); // one entry short
    Buf v1_level30 = pack_bytes({1, 0, 0, 0, {}});
    // Byte 12 holds the highest level in a version 1 header. Level 30 claims 1537228672809129301
    // entries of 12 bytes, or 2^64 - 4 bytes, from a file that holds one entry. The expected
    // answer is a truncated index, not a failed allocation.
    v1_level30[12] = 30;
    Buf v1_level31 = v1_level30;
    // One level more and the index size no longer fits in 64 bits. This case expects the range to
    // be refused, not a short read.
    v1_level31[12] = 31;
    Buf fifteen = pack_bytes({1, 0, 0, 0, {}});
    // One byte less than the shortest header. The message has no index prefix, which tells a cut
    // header from a cut index.
    fifteen.resize(15);
    Buf v2_header_only = pack_bytes({2, 0, 0, 0, {}});
    // The first 16 bytes are whole, but the second level slot spans bytes 16 to 19 and is cut
    // after two of them.
    v2_header_only.resize(18);
    const std::string path = (dir / "relief.pack").string();
    struct Case {
        const char* name;
        Buf bytes;
        std::string message;
    };
    const Case cases[] = {
        {"15 bytes", fifteen, "failed to fill whole buffer"},
        {"wrong magic in a long file", wrong_magic, path + " n'est pas un pack de relief"},
        {"version 3", pack_bytes({3, 0, 0, 0, {}}), "version de pack non prise en charge 3"},
        {"version 0", pack_bytes({0, 0, 0, 0, {}}), "version de pack non prise en charge 0"},
        {"reversed range", pack_bytes({2, 7, 6, 0, {}}), "plage de zoom invalide 7\u20136"},
        {"version 2 header cut in its second slot", v2_header_only, "failed to fill whole buffer"},
        {"index one entry short", v1_level2, "index du pack tronqué: failed to fill whole buffer"},
        {"level 30 claimed by a small file", v1_level30,
         "index du pack tronqué: failed to fill whole buffer"},
        {"level beyond the supported range", v1_level31, "plage de zoom invalide 0\u201331"},
    };
    for (const Case& c : cases) {
        relief_fixtures::write_file(path, c.bytes);
        auto pack = Pack::open(path);
        // The assertion has to stop the test here, because error() may only be asked of a result
        // that failed.
        ASSERT_FALSE(pack) << c.name;
        EXPECT_EQ(pack.error().text(), c.message) << c.name;
    }
    auto missing = Pack::open(dir / "absent.pack");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "ouverture de " + (dir / "absent.pack").string() + ": No such file or directory");
}

TEST(ReliefPack, FailedReadsLeaveThePackUsable) {
    testing_support::TempDir dir;
    const Buf stored{4, 5, 6};
    // The optional pair overrides an entry's offset and length, in that order. The whole file is
    // 20 + 12 × 20 + 3 = 263 bytes, so an offset of 1 MiB lies past its end. Offset 0 with the
    // largest length starts inside the file and runs out. The largest offset plus 1 wraps to 0 in
    // 64 bits, so a sum of the two would look small.
    PackLayout layout{2,
                      1,
                      2,
                      0,
                      {{1, 0, 0, stored},
                       {2, 3, 3, {}, std::pair<std::uint64_t, std::uint32_t>{1u << 20, 10}},
                       {2, 2, 3, {}, std::pair<std::uint64_t, std::uint32_t>{0, 0xFFFFFFFFu}},
                       {2, 1, 3, {}, std::pair<std::uint64_t, std::uint32_t>{~0ull, 1}}}};
    auto pack = open_written(dir, pack_bytes(layout));
    ASSERT_TRUE(pack);
    struct Case {
        std::uint8_t z;
        std::uint32_t x, y;
        std::string message; ///< empty: the read succeeds
        Buf bytes;
    };
    // Coordinates are checked against their level before the index is used. Unchecked, (2, 4, 0)
    // would compute entry 4 + 4 = 8, which belongs to (2, 0, 1), and (1, 0, 2) would land on the
    // first entry of level 2.
    const Case cases[] = {
        {2, 4, 0, "tuile 2/4/0 absente du pack (zoom 1\u20132)", {}},
        {1, 0, 2, "tuile 1/0/2 absente du pack (zoom 1\u20132)", {}},
        {0, 0, 0, "tuile 0/0/0 absente du pack (zoom 1\u20132)", {}},
        {3, 0, 0, "tuile 3/0/0 absente du pack (zoom 1\u20132)", {}},
        {2, 3, 3, "failed to fill whole buffer", {}}, // entry beyond the end of the file
        {2, 2, 3, "failed to fill whole buffer", {}}, // a forged 4 GiB length
        {2, 1, 3, "failed to fill whole buffer", {}}, // an offset no file reaches
        {1, 0, 0, "", stored},                        // the pack still reads after the failure
        {2, 0, 0, "", {}},                            // length 0: nothing stored
    };
    // All cases share one open pack, and their order matters: the good read follows the failed
    // ones.
    for (const Case& c : cases) {
        auto bytes = pack->read(c.z, c.x, c.y);
        if (c.message.empty()) {
            ASSERT_TRUE(bytes) << bytes.error().text();
            EXPECT_EQ(*bytes, c.bytes);
        } else {
            ASSERT_FALSE(bytes);
            EXPECT_EQ(bytes.error().text(), c.message);
        }
    }
}

TEST(ReliefPack, ConcurrentReadersEachGetTheirTile) {
    testing_support::TempDir dir;
    PackLayout layout{1, 0, 1, 0, {}};
    // Tile i is 100 + i bytes of value i. Both length and content differ between tiles, so a read
    // that mixes up two of them cannot pass.
    for (std::uint32_t i = 0; i < 4; ++i)
        layout.tiles.push_back({1, i % 2, i / 2, Buf(100 + i, std::uint8_t(i))});
    auto pack = open_written(dir, pack_bytes(layout));
    ASSERT_TRUE(pack);
    // Each thread writes only its own element, which needs no lock. The counts are checked on the
    // main thread after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> readers;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // The index is captured by value because the loop variable changes while the threads run;
        // everything else is shared by reference.
        readers.emplace_back([&, i] {
            for (int round = 0; round < 200; ++round) {
                auto bytes = pack->read(1, i % 2, i / 2);
                if (!bytes || *bytes != Buf(100 + i, std::uint8_t(i))) ++mismatches[i];
            }
        });
    }
    // Joining comes before the counters are read, and destroying a thread that is still joinable
    // would end the process.
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace relief_pack_test

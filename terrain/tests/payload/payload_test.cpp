// Relief tile payloads: the water channels, the byte layout, and whole payloads built over a
// generated pack with small outline layers.
#include "terrain/payload/payload.hpp"

#include "core/tests/support/test_support.hpp"
#include "terrain/tests/support/outline_fixtures.hpp"
#include "terrain/tests/support/relief_folders.hpp"
#include "terrain/tiles/sample_grid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace payload_test {

using Bytes = std::vector<std::uint8_t>;
using terrain::payload::CHANNEL_BYTES;
using terrain::tiles::GeoTile;
using terrain::tiles::MESH_VERTICES;

// Reads a little-endian 32-bit word, going from the highest byte down: 80 00 00 00 in hexadecimal
// gives 128. at() throws on a payload that is too short, and the cast keeps bytes of 0x80 and
// above from being sign-extended.
std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | std::uint8_t(bytes.at(at + std::size_t(i)));
    return v;
}

// Reinterprets the word's bits as a float without converting the number: 0xC1480000 reads as
// -12.5.
float real(const std::string& bytes, std::size_t at) {
    return std::bit_cast<float>(word(bytes, at));
}

TEST(WaterChannels, InterleavesLakesAndSaltFlatsWithZerosForTheAbsentOne) {
    const Bytes lakes(CHANNEL_BYTES, 200);
    const Bytes salt(CHANNEL_BYTES, 7);
    struct Case {
        const char* name;
        std::optional<Bytes> lakes, salt;
        std::size_t size;
        std::uint8_t lake_byte, salt_byte;
    };
    // Sizes are in bytes of interleaved pairs, lake first. In the last case two lake bytes limit
    // the output to two pairs, 4 bytes, although the salt raster is full.
    const Case cases[] = {
        {"neither", std::nullopt, std::nullopt, 0, 0, 0},
        {"lakes only", lakes, std::nullopt, 2 * CHANNEL_BYTES, 200, 0},
        {"salt flats only", std::nullopt, salt, 2 * CHANNEL_BYTES, 0, 7},
        {"both", lakes, salt, 2 * CHANNEL_BYTES, 200, 7},
        {"a short lake raster: the shorter length", Bytes{1, 2}, salt, 4, 1, 7},
    };
    for (const Case& c : cases) {
        auto water = terrain::payload::water_channels(c.lakes, c.salt);
        ASSERT_EQ(water.size(), c.size) << c.name;
        // Stops before the reads below, as an empty result has no first byte and size() - 1 would
        // wrap.
        if (water.empty()) continue;
        EXPECT_EQ(water[0], c.lake_byte) << c.name;
        EXPECT_EQ(water[1], c.salt_byte) << c.name;
        // The length is even, so the last byte is the salt half of the last pair.
        EXPECT_EQ(water[water.size() - 1], c.salt_byte) << c.name;
    }
}

TEST(PayloadEncode, HeaderMeshAndRastersAtTheirOffsets) {
    terrain::tiles::TerrainTile tile;
    for (std::size_t i = 0; i < MESH_VERTICES; ++i) {
        // Each height equals its vertex number, so the value read at an offset tells which vertex
        // was written there.
        tile.heights.push_back(float(i));
        tile.east_slopes.push_back(-0.5f);
        tile.north_slopes.push_back(0.25f);
        tile.occlusion.push_back(std::uint8_t(i));
    }
    tile.lowest = -12.5f;
    tile.highest = 4000.25f;
    const Bytes border(2 * CHANNEL_BYTES, 9);
    const Bytes water(2 * CHANNEL_BYTES, 3);
    struct Case {
        const Bytes* water;
        std::size_t size;
        std::uint32_t water_side;
    };
    const Bytes none;
    // The header takes 20 bytes. Three float arrays of 16641 vertices start at 20, 66584 and
    // 133148, the occlusion bytes at 199712 and the border raster at 216353. That raster's 131072
    // bytes end at 347425, where the optional water raster begins and adds as many again.
    const Case cases[] = {{&none, 347'425, 0}, {&water, 478'497, 256}};
    for (const Case& c : cases) {
        const std::string out = terrain::payload::encode(tile, border, *c.water);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_EQ(out.capacity(), c.size); // written once into a buffer of its exact size
        EXPECT_EQ(word(out, 0), 128u);
        EXPECT_EQ(real(out, 4), -12.5f);
        EXPECT_EQ(real(out, 8), 4000.25f);
        EXPECT_EQ(word(out, 12), 256u);
        EXPECT_EQ(word(out, 16), c.water_side);
        EXPECT_EQ(real(out, 20 + 4 * 1000), 1000.0f);
        EXPECT_EQ(real(out, 66'584), -0.5f);
        EXPECT_EQ(real(out, 133'148 + 4 * 16'640), 0.25f);
        // Occlusion holds one byte per vertex, so vertex 300 was stored as 300 - 256 = 44.
        EXPECT_EQ(std::uint8_t(out[199'712 + 300]), std::uint8_t(300));
        EXPECT_EQ(std::uint8_t(out[216'353]), 9);
        EXPECT_EQ(std::uint8_t(out[347'424]), 9);
        if (c.water_side) {
            EXPECT_EQ(std::uint8_t(out[347'425]), 3);
        }
    }
}

TEST(TileBytes, WaterRasterOnlyNearLakesOrSaltFlats) {
    testing_support::TempDir dir;
    relief_folders::write_base(dir.path(), relief_fixtures::flat_tile_png(250));
    auto pack = terrain::pack::Pack::open(dir / "terrain-base.pack");
    ASSERT_TRUE(pack) << pack.error().text();
    terrain::source::TerrariumSource source({*pack});

    const terrain::lakes::LakeIndex no_lakes = terrain::lakes::build_index("{}", "[]");
    const terrain::salt::SaltIndex no_flats = terrain::salt::build_index("{}", "{}");
    // The rectangle from 5° to 10° E and 30° to 35° N lies wholly inside the tile requested below.
    const terrain::salt::SaltIndex flats = terrain::salt::build_index(
        outline_fixtures::collection({outline_fixtures::polygon_feature(
            {outline_fixtures::degree_rectangle(5, 30, 10, 35)}, {{"name", "Playa"}})}),
        "{}");
    const terrain::ice::LayerIndex no_land;
    terrain::tiles::TileInputs inputs;
    // The explicit reference return type is needed: without it the lambda would return a copy
    // instead of the index itself. The indexes are locals of the test and outlive every use of
    // these sources.
    inputs.land = [&]() -> const terrain::ice::LayerIndex& { return no_land; };
    inputs.lakes = [&]() -> const terrain::lakes::LakeIndex& { return no_lakes; };

    struct Case {
        const char* name;
        const terrain::salt::SaltIndex* salt;
        std::size_t size;
        std::uint32_t water_side;
    };
    const Case cases[] = {
        {"far from water", &no_flats, 347'425, 0},
        {"near a salt flat only", &flats, 478'497, 256},
    };
    for (const Case& c : cases) {
        // Only the salt source changes from case to case, so any difference in size comes from the
        // flats.
        inputs.salt = [&]() -> const terrain::salt::SaltIndex& { return *c.salt; };
        // 0° to 22.5° E, 22.5° to 45° N.
        auto bytes = terrain::payload::tile_bytes(source, GeoTile{8, 2, 3}, inputs);
        ASSERT_TRUE(bytes) << c.name << ": " << bytes.error().text();
        ASSERT_EQ(bytes->size(), c.size) << c.name;
        EXPECT_EQ(word(*bytes, 0), 128u) << c.name;
        EXPECT_NEAR(real(*bytes, 4), 250.0f, 1e-3f) << c.name;
        EXPECT_NEAR(real(*bytes, 8), 250.0f, 1e-3f) << c.name;
        EXPECT_EQ(word(*bytes, 12), 256u) << c.name;
        EXPECT_EQ(word(*bytes, 16), c.water_side) << c.name;
        if (!c.water_side) continue;
        bool lake_bytes_zero = true;
        bool salt_seen = false;
        // The water raster starts at 347425 and is walked in pairs. With no lakes, the first byte
        // of each pair must stay 0, while one nonzero second byte is enough to show that the flat
        // was drawn.
        for (std::size_t i = 347'425; i < bytes->size(); i += 2) {
            lake_bytes_zero = lake_bytes_zero && (*bytes)[i] == 0;
            salt_seen = salt_seen || (*bytes)[i + 1] != 0;
        }
        EXPECT_TRUE(lake_bytes_zero) << c.name;
        EXPECT_TRUE(salt_seen) << c.name;
    }
}

} // namespace payload_test

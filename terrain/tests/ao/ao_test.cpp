// Vertical exaggeration by altitude and level, shading heights, and horizon occlusion bytes.
#include "terrain/ao/exaggeration.hpp"
#include "terrain/ao/horizon_ao.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace ao_test {

// Checks the relief shading mathematics against fixed numbers: the exaggeration factor by altitude
// and by level, the compression of heights, and the occlusion byte of each inner grid vertex. The
// occlusion tests raise a few vertices of a flat grid, so the expected horizon can be worked out
// by hand. The byte is 255 under open sky and falls as the sines of the eight horizon angles grow.
TEST(Exaggeration, CurveThroughItsControlPointsAndPerLevel) {
    struct Altitude {
        double altitude;
        float factor;
    };
    // The first four rows are the control points. The others leave that range: 5 keeps the lowest
    // factor, while 1e6 and NaN both take the highest.
    static const Altitude altitudes[] = {{10, 1.5f}, {100, 4},  {1000, 15}, {10000, 60},
                                         {5, 1.5f},  {1e6, 60}, {NAN, 60}};
    for (const Altitude& c : altitudes) {
        EXPECT_NEAR(terrain::ao::exaggeration_for_altitude(c.altitude), c.factor, 1e-5)
            << c.altitude;
    }
    // Indexed by level. The curve is flat at both ends: 60 for levels 0 and 1, 1.5 from level 11
    // on.
    static const float by_level[] = {60,      60,      39.5288f, 26.042f, 17.1568f,
                                     11.453f, 7.6934f, 5.168f,   3.6007f, 2.6802f,
                                     1.995f,  1.5f,    1.5f,     1.5f,    1.5f};
    for (std::uint8_t z = 0; z < std::size(by_level); ++z) {
        EXPECT_NEAR(terrain::ao::nominal_exaggeration(z), by_level[z], 6e-5) << "level " << int(z);
    }
}

TEST(Exaggeration, ShadingHeightsCompressDepthsMore) {
    struct Case {
        float height, factor, expected, tolerance;
    };
    // The depth of -100 shrinks to about -35 where the height of 100 keeps almost 99. Doubling the
    // factor doubles the result (909 to 1818), and zero must stay exactly zero.
    static const Case cases[] = {
        {0, 37, 0, 0},
        {-100, 1, -34.58f, 0.01f},
        {1000, 1, 909.0f, 0.5f},
        {8848, 1, 6079.0f, 0.5f},
        {1000, 2, 1818.0f, 1.0f},
        {100, 1, 98.79f, 0.01f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(terrain::ao::shading_height(c.height, c.factor), c.expected, c.tolerance)
            << c.height;
    }
}

/// An n × n grid of zeros with a few raised vertices.
struct Grid {
    std::size_t n;
    std::vector<float> heights;
    explicit Grid(std::size_t size) : n(size), heights(size * size, 0.0f) {}
    Grid& set(std::size_t r, std::size_t c, float h) {
        heights[r * n + c] = h;
        return *this;
    }
};

// Takes the sines of the directions that are blocked; those left out count as 0 but still share
// the division by 8. One 45-degree horizon gives (1 - 0.7071 / 8) * 255 = 232.46, so 232.
std::uint8_t expected_byte(std::initializer_list<float> sines) {
    float sum = 0;
    for (float s : sines)
        sum += s;
    return std::uint8_t(std::lround((1.0f - sum / 8.0f) * 255.0f));
}

TEST(HorizonAo, OcclusionFromTheHorizonInEightDirections) {
    // The two spacings differ so that mixing up the axes would change the results; together they
    // give a diagonal step of 50.
    const float dx = 30.0f;
    const float dy = 40.0f;
    // Rising east and west by one step length per step, along the centre row only.
    Grid ridge(5);
    for (std::size_t k = 1; k <= 2; ++k)
        ridge.set(2, 2 + k, float(k) * dx).set(2, 2 - k, float(k) * dx);
    const float diagonal = std::sqrt(dx * dx + dy * dy);
    struct Case {
        const char* name;
        Grid grid;
        std::uint8_t centre;
    };
    // Spikes are sized for known angles: 100 up over two diagonal steps of 50 is 45 degrees, and
    // 80 up over one northward step of 40 has the sine 2 / sqrt(5). The ridge has two 45-degree
    // sides, hence 210.
    const Case cases[] = {
        {"flat", Grid(5).set(0, 0, 0), 255},
        {"east and west rise one step per step", ridge, 210},
        {"a spike one step east raises the east term only", Grid(5).set(2, 3, dx),
         expected_byte({std::sqrt(0.5f)})},
        {"a spike to the south-east is seen along the diagonal", Grid(5).set(4, 4, 2 * diagonal),
         expected_byte({std::sqrt(0.5f)})},
        {"a spike one row north", Grid(5).set(1, 2, 2 * dy), expected_byte({2 / std::sqrt(5.0f)})},
        {"a peak sees open sky", Grid(5).set(2, 2, 500), 255},
        {"walls on every side close the sky",
         [] {
             Grid g(5);
             // Walls this high bring all eight sines so close to 1 that the byte rounds to 0.
             for (std::size_t r = 0; r < 5; ++r)
                 for (std::size_t c = 0; c < 5; ++c)
                     if (r != 2 || c != 2) g.set(r, c, 1e7f);
             return g;
         }(),
         0},
    };
    for (const Case& c : cases) {
        const std::vector<float> spacing(5, dx);
        auto bytes = terrain::ao::horizon_ao(c.grid.heights, 5, 2, spacing, dy);
        // A side of 5 with a margin of 2 leaves one inner vertex. The assertion stops the test
        // before bytes[0] is read from an empty result.
        ASSERT_EQ(bytes.size(), 1u) << c.name;
        EXPECT_EQ(int(bytes[0]), int(c.centre)) << c.name;
    }
}

TEST(HorizonAo, OutputCoversTheInnerVertices) {
    // The relief builder's grid: 145 × 145 with a margin of 8 gives 129 × 129 bytes, all open when
    // flat.
    std::vector<float> flat(145 * 145, 12.0f);
    std::vector<float> spacing(145, 25.0f);
    auto bytes = terrain::ao::horizon_ao(flat, 145, 8, spacing, 25.0f);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(129 * 129, 255));
    EXPECT_EQ(terrain::ao::horizon_ao(flat, 145, 0, spacing, 25.0f).size(), 145u * 145u);
    // A margin of 2 on each side of a 4 x 4 grid leaves no inner vertex.
    EXPECT_TRUE(
        terrain::ao::horizon_ao(std::vector<float>(16), 4, 2, std::vector<float>(4), 1).empty());

    // Rows are in order from the north: a spike east of the first inner vertex only shades it.
    Grid g(7);
    // Inner vertices run from (2, 2) to (4, 4), so the spike is output index 1 and index 0 sees it
    // one step east at 45 degrees.
    g.set(2, 3, 10.0f);
    auto shaded = terrain::ao::horizon_ao(g.heights, 7, 2, std::vector<float>(7, 10.0f), 10.0f);
    ASSERT_EQ(shaded.size(), 9u);
    EXPECT_EQ(shaded[0], expected_byte({std::sqrt(0.5f)}));
    // Open: the spike itself, and (4, 2) and (4, 4), which no ray from them reaches.
    EXPECT_EQ(std::count(shaded.begin(), shaded.end(), 255), 3);
    EXPECT_EQ(shaded[1], 255);
}

} // namespace ao_test

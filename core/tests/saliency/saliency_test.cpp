// Float-map primitives and the saliency map, checked by hand-worked cases and against numpy.
#include "core/saliency/saliency.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace {

using saliency::Axis;
using saliency::Map;
using testing_support::TempDir;

// The result is a command prefix: callers append a space, a mode such as "percentiles" or
// "saliency", and then that mode's arguments.
std::string oracle() {
    return testing_support::python() + " " +
           (testing_support::source_dir() / "core/tests/tools/saliency_oracle.py").string();
}

// Writes bare floats in host byte order with no header, so a reader has to learn the map's shape
// some other way; the saliency run passes width and height as arguments. The stream closes on
// return, which puts the file on disk before the oracle process is started.
void write_f32(const std::filesystem::path &path, const Map &values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// The element count comes from the file length, so a result of the wrong size shows up as a size
// mismatch in the caller. The copy through memcpy avoids reading floats through a char pointer.
Map read_f32(const std::filesystem::path &path) {
    const std::string bytes = testing_support::read_file(path);
    Map out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

// A smooth scene with a bright blob and some texture, on the 0..255 scale.
Map scene(size_t w, size_t h) {
    Map m(w * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            // The blob sits off centre, at 60% of the width and 40% of the height, so swapped axes
            // change the picture. Its spread follows the area: for 64 x 64 the divisor is 81.92,
            // and the blob falls to 1/e about 9 pixels out.
            const double dx = double(x) - 0.6 * double(w), dy = double(y) - 0.4 * double(h);
            const double blob = 180.0 * std::exp(-(dx * dx + dy * dy) / (0.02 * double(w * h)));
            const double texture = 20.0 * std::sin(double(x) * 0.7) * std::cos(double(y) * 0.3);
            // The terms stay between 40 - 20 = 20 and 40 + 180 + 20 + 10 = 250, inside the 0..255
            // scale. The modulo term adds whole steps of 0 to 10 that look like noise but repeat
            // on each run.
            m[y * w + x] =
                static_cast<float>(40.0 + blob + texture + double((x * 7 + y * 13) % 11));
        }
    return m;
}

TEST(Saliency, BoxFilterBorders) {
    const Map ones(5 * 4, 1.0f);
    // Averaging a map of ones must give one at the borders too, so pixels outside the map may not
    // enter this mean as zeros.
    const Map means = saliency::box_filter(ones, 5, 4, 3, true, false);
    for (float v : means)
        EXPECT_FLOAT_EQ(v, 1.0f);

    // Plain sums with nothing added from outside the map: a 3 x 3 window covers 2 x 2 = 4 ones at
    // a corner, 2 x 3 = 6 on an edge and 9 inside.
    const Map sums = saliency::box_filter(ones, 5, 4, 3, false, true);
    EXPECT_FLOAT_EQ(sums[0], 4.0f);
    EXPECT_FLOAT_EQ(sums[4], 4.0f);
    EXPECT_FLOAT_EQ(sums[3 * 5], 4.0f);
    EXPECT_FLOAT_EQ(sums[3 * 5 + 4], 4.0f);
    EXPECT_FLOAT_EQ(sums[1 * 5 + 2], 9.0f);
    EXPECT_FLOAT_EQ(sums[2], 6.0f); // top edge, not a corner

    // An even window reaches one pixel further before the centre than after it.
    const Map ramp = {0, 1, 2, 3, 4, 5, 6, 7};
    // The map is one row high, so the window's other row lies outside and adds nothing; the sums
    // are purely horizontal.
    const Map two = saliency::box_filter(ramp, 8, 1, 2, false, true);
    EXPECT_FLOAT_EQ(two[0], 0.0f);     // pixels -1 and 0
    EXPECT_FLOAT_EQ(two[3], 2.0f + 3); // pixels 2 and 3
}

TEST(Saliency, GaussianTapCountAndConstantMap) {
    // With sigma 3.2 the kernel has 27 taps: a unit impulse spreads over exactly 13 pixels each
    // side.
    Map impulse(41 * 1, 0.0f);
    // Index 20 is the middle of 41, which leaves 20 zeros on either side. The 13-pixel reach (27 =
    // 2 x 13 + 1) therefore ends before the borders, and pixels 6 and 34 must be exactly zero, not
    // merely small.
    impulse[20] = 1.0f;
    const Map spread = saliency::gaussian_blur(impulse, 41, 1, 3.2f);
    EXPECT_GT(spread[20 - 13], 0.0f);
    EXPECT_GT(spread[20 + 13], 0.0f);
    EXPECT_EQ(spread[20 - 14], 0.0f);
    EXPECT_EQ(spread[20 + 14], 0.0f);

    // The map is 20 rows high and the kernel has 27 taps, so every vertical window crosses a
    // border. The value survives only if the weights sum to one and the border handling adds no
    // darker pixels.
    const Map flat(30 * 20, 77.0f);
    for (float v : saliency::gaussian_blur(flat, 30, 20, 3.2f))
        EXPECT_NEAR(v, 77.0f, 1e-3);
}

TEST(Saliency, LaplacianMirrorsBorders) {
    const Map m = {1, 2, 4, 8, 16, 32};
    // Row 0: 1 2 4 / row 1: 8 16 32; above row 0 mirrors to row 1 and below row 1 to row 0.
    const Map l = saliency::laplacian(m, 3, 2);
    // Four times the centre minus its four neighbours. Columns mirror like rows, without repeating
    // the edge pixel: left of column 0 stands column 1, so the 2 is subtracted twice and the
    // result is 4 - 20 = -16.
    EXPECT_FLOAT_EQ(l[0], 4 * 1 - 2 - 2 - 8 - 8);
    EXPECT_FLOAT_EQ(l[1], 4 * 2 - 1 - 4 - 16 - 16);
    EXPECT_FLOAT_EQ(l[5], 4 * 32 - 16 - 16 - 4 - 4);
}

TEST(Saliency, Resizes) {
    const Map m4 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // Each output pixel is the mean of a 2 x 2 block; the first is (1 + 2 + 5 + 6) / 4 = 3.5.
    const Map half = saliency::resize_area(m4, 4, 4, 2, 2);
    EXPECT_EQ(half, (Map{3.5f, 5.5f, 11.5f, 13.5f}));

    const Map row3 = {3, 6, 9};
    // Three pixels onto two: each output spans 1.5 inputs, so the middle pixel is shared half and
    // half. The results are 6 / 1.5 = 4 and 12 / 1.5 = 8.
    const Map two = saliency::resize_area_1d(row3, 3, 1, 2, Axis::width);
    EXPECT_FLOAT_EQ(two[0], (3 * 1.0f + 6 * 0.5f) / 1.5f);
    EXPECT_FLOAT_EQ(two[1], (6 * 0.5f + 9 * 1.0f) / 1.5f);

    const Map same = saliency::resize_linear(m4, 4, 4, 4, 4);
    EXPECT_EQ(same, m4);
    // Samples are aligned by pixel centres: the four outputs fall at -0.25, 0.25, 0.75 and 1.25 in
    // input pixels. The two outer ones are held at the end values, the inner ones give 2.5 and
    // 7.5.
    const Map up = saliency::resize_linear_1d(Map{0, 10}, 2, 1, 4, Axis::width);
    EXPECT_EQ(up, (Map{0, 2.5f, 7.5f, 10}));

    // One column and two rows: with a single input column there is nothing to interpolate, so each
    // row repeats its own value six times.
    const Map single = saliency::resize_cubic_1d(Map{5, 7}, 1, 2, 6, Axis::width);
    EXPECT_EQ(single, (Map{5, 5, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7}));
    const Map cubic_same = saliency::resize_cubic(m4, 4, 4, 4, 4);
    for (size_t i = 0; i < m4.size(); ++i)
        EXPECT_NEAR(cubic_same[i], m4[i], 1e-5);

    // Two columns by three rows, with source positions rounded down: rows 0, 1.33 and 2.67 become
    // 0, 1 and 2, so the last input row is not picked. Sampling at pixel centres would give rows
    // 0, 2 and 3 instead.
    const Map nearest = saliency::resize_nearest(m4, 4, 4, 2, 3);
    EXPECT_EQ(nearest, (Map{1, 3, 5, 7, 9, 11}));
}

TEST(Saliency, PercentilesAndMeanVar) {
    struct Case {
        Map values;
        std::vector<double> percents;
        std::vector<float> want;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Results come back in the order of the requested percents, which need not be sorted. Ranks
    // between two values interpolate: 75% of three values is rank 0.75 x 2 = 1.5, halfway between
    // 2 and 3. An empty map gives a zero per percent.
    static const Case cases[] = {
        {{3, 1, 2}, {50, 75, 100, 0}, {2, 2.5f, 3, 1}},
        {{}, {90, 95, 100}, {0, 0, 0}},
        {{4.5f}, {0, 50, 100}, {4.5f, 4.5f, 4.5f}},
        {{-0.0f, 0.0f, -1.0f}, {0}, {-1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(saliency::percentiles_multi(c.values, c.percents), c.want);
    // A positive NaN sorts last, so the maximum is NaN and the median is still a number.
    const Map with_nan = {1, nan, 2};
    EXPECT_TRUE(std::isnan(saliency::percentile(with_nan, 100)));
    EXPECT_FLOAT_EQ(saliency::percentile(with_nan, 50), 2.0f);

    // An empty map gives zeros instead of a division by zero. The variance divides by the count,
    // not the count less one: the squared deviations of 1, 2, 3, 4 sum to 5, and 5 / 4 = 1.25.
    EXPECT_EQ(saliency::mean_var(Map{}), (std::pair{0.0f, 0.0f}));
    EXPECT_EQ(saliency::mean_var(Map{1, 2, 3, 4}), (std::pair{2.5f, 1.25f}));
}

TEST(Saliency, PercentilesMatchNumpy) {
    TempDir dir;
    Map values(1001);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(std::fmod(double(i) * 37.77, 101.3) - 20.0);
    write_f32(dir / "v.f32", values);
    const auto run = testing_support::run_command(oracle() + " percentiles " +
                                                  (dir / "v.f32").string() + " 90 95 100 12.5 0");
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const auto want = nlohmann::json::parse(run.out).get<std::vector<double>>();
    // Must list the same percents in the same order as the command line above, because results are
    // compared by index. With 1001 values the rank is ten times the percent, so 12.5 means rank
    // 125 and no pick here falls between two values.
    const double percents[] = {90, 95, 100, 12.5, 0};
    const auto got = saliency::percentiles_multi(values, percents);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-4) << percents[i];
}

TEST(Saliency, SalientCenterFirstStrongest) {
    Map m(10 * 8, 0.0f);
    m[2 * 10 + 3] = 1.0f;
    m[6 * 10 + 7] = 1.0f; // same strength, met later
    // The pair is x then y. The centre (2, 1) is the first one in row order whose 3 x 3 window
    // reaches the bright pixel at column 3, row 2; later windows with the same sum do not replace
    // it.
    EXPECT_EQ(saliency::salient_center(m, 10, 8, 1), (std::pair<uint32_t, uint32_t>{2, 1}));
    // With radius 0 the window is still 3 wide.
    EXPECT_EQ(saliency::salient_center(m, 10, 8, 0), (std::pair<uint32_t, uint32_t>{2, 1}));
    // Comparisons with NaN are false, so no window can beat another, and the expected answer is
    // the origin.
    Map nan_map(5 * 5, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(saliency::salient_center(nan_map, 5, 5, 1), (std::pair<uint32_t, uint32_t>{0, 0}));
}

TEST(Saliency, MapMatchesNumpy) {
    struct Case {
        size_t w, h;
    };
    // Odd sizes, a square, and a map taller than wide, which would expose swapped width and
    // height.
    static const Case cases[] = {{97, 61}, {64, 64}, {40, 130}};
    for (const auto &c : cases) {
        TempDir dir;
        const Map in = scene(c.w, c.h);
        write_f32(dir / "in.f32", in);
        const auto run = testing_support::run_command(
            oracle() + " saliency " + (dir / "in.f32").string() + " " + std::to_string(c.w) + " " +
            std::to_string(c.h) + " " + (dir / "out.f32").string());
        ASSERT_EQ(run.exit_code, 0) << run.out;
        const Map want = read_f32(dir / "out.f32");
        const Map got = saliency::saliency(in, c.w, c.h);
        ASSERT_EQ(got.size(), want.size());
        // Keeps one figure per map size, so a mismatch gives a single failure instead of one per
        // pixel.
        double worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, double(std::abs(got[i] - want[i])));
        EXPECT_LT(worst, 1e-4) << c.w << "x" << c.h;
        // The result is stretched to the full range: its smallest value must be 0 and its largest
        // 1.
        EXPECT_FLOAT_EQ(*std::min_element(got.begin(), got.end()), 0.0f);
        EXPECT_FLOAT_EQ(*std::max_element(got.begin(), got.end()), 1.0f);
    }
}

TEST(Saliency, UniformMapStaysInRange) {
    const Map flat(50 * 30, 128.0f);
    // With equal minimum and maximum there is no range to stretch, so just the bounds are fixed,
    // not the value. A NaN from dividing by a zero range would fail both checks.
    for (float v : saliency::saliency(flat, 50, 30)) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
}

} // namespace

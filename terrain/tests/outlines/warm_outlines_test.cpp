// The outline warm-up: one thread per process, and once-only layer cells that make concurrent
// first users wait for the single build.
#include "terrain/borders/borders.hpp"
#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/outlines/warm_outlines.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace warm_outlines_tests {

using terrain::outlines::OnceCell;

TEST(OutlineWarmUp, StartsOneThreadOnly) {
    std::atomic<bool> started{false};
    std::atomic<int> runs{0};
    std::promise<std::thread::id> ran;
    auto job = [&] {
        ++runs;
        ran.set_value(std::this_thread::get_id());
    };
    EXPECT_TRUE(terrain::outlines::start_once(started, job));
    EXPECT_FALSE(terrain::outlines::start_once(started, job));
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id()); // ran on its own thread
    EXPECT_TRUE(started.load());
    EXPECT_FALSE(terrain::outlines::start_once(started, job));
    EXPECT_EQ(runs.load(), 1);
}

TEST(OutlineWarmUp, ConcurrentFirstUsersWaitForTheOneBuild) {
    OnceCell<std::vector<int>> cell;
    std::promise<void> building, release;
    auto release_future = release.get_future().share();
    std::atomic<int> builds{0};
    auto first = std::async(std::launch::async, [&] {
        return &cell.get_or_init([&] {
            ++builds;
            building.set_value();
            release_future.wait();
            return std::vector<int>{1, 2, 3};
        });
    });
    building.get_future().wait(); // the warm-up is inside its build
    EXPECT_FALSE(cell.ready());
    auto second = std::async(std::launch::async, [&] {
        return &cell.get_or_init([&] {
            ++builds;
            return std::vector<int>{9};
        });
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release.set_value();
    const std::vector<int>* a = first.get();
    const std::vector<int>* b = second.get();
    EXPECT_EQ(a, b); // the same index
    EXPECT_EQ(*b, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(builds.load(), 1);
    EXPECT_TRUE(cell.ready());
}

TEST(OutlineTexts, StoredBorderLinesDrawCountryBorders) {
    const auto& borders = terrain::borders::index();
    EXPECT_GT(borders.segments.size(), 60'000u);
    EXPECT_EQ(&terrain::borders::index(), &borders); // built once
    EXPECT_TRUE(std::none_of(borders.segments.begin(), borders.segments.end(),
                             [](const auto& s) { return s.other; }));
    auto alps = terrain::borders::rasterize({135, 30, 7});
    EXPECT_TRUE(std::any_of(alps.begin(), alps.end(), [](std::uint8_t b) { return b < 255; }));
    auto atlantic = terrain::borders::rasterize({50, 30, 7});
    EXPECT_TRUE(
        std::all_of(atlantic.begin(), atlantic.end(), [](std::uint8_t b) { return b == 255; }));
}

TEST(OutlineTexts, StoredTextsAreFeatureCollections) {
    struct Case {
        const char* what;
        std::string_view text;
        const char* begins;
    };
    const Case cases[] = {
        {"land", terrain::outlines::land_text(),
         R"({"type":"FeatureCollection","name":"ne_10m_land")"},
        {"borders", terrain::outlines::borders_text(),
         R"({"type":"FeatureCollection","features":[{)"},
        {"land areas", terrain::outlines::land_areas_text(),
         R"({"type":"FeatureCollection","features":[{)"},
        {"country outlines", terrain::outlines::country_outlines_text(),
         R"({"type":"FeatureCollection","name":"ne_110m_admin_0_countries","crs")"},
        {"lakes", terrain::outlines::lakes_text(), R"({"type":"FeatureCollection","features":[]})"},
        {"playas", terrain::outlines::playas_text(),
         R"({"type":"FeatureCollection","features":[]})"},
        {"ice", terrain::outlines::ice_text(), R"({"type":"FeatureCollection","features":[]})"},
        {"lake levels", terrain::outlines::lake_levels_text(), "[]"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.text.starts_with(c.begins)) << c.what;
        EXPECT_TRUE(c.text.ends_with("\n")) << c.what;
    }
}

} // namespace warm_outlines_tests

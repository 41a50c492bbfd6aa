// The outline warm-up: one thread per process, and once-only layer cells that make concurrent
// first users wait for the single build.
#include "terrain/borders/borders.hpp"
#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/outlines/warm_outlines.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <future>
#include <set>
#include <string>
#include <thread>

namespace warm_outlines_tests {

using terrain::outlines::OnceCell;

TEST(OutlineWarmUp, StartsOneThreadOnly) {
    std::atomic<bool> started{false};
    std::atomic<int> runs{0};
    // The promise carries the thread id out of the job and also limits it to one run: a second
    // set_value would throw.
    std::promise<std::thread::id> ran;
    auto job = [&] {
        ++runs;
        ran.set_value(std::this_thread::get_id());
    };
    EXPECT_TRUE(terrain::outlines::start_once(started, job));
    // This call may come while the job is still running and the one further down comes after it
    // has finished; both must be refused.
    EXPECT_FALSE(terrain::outlines::start_once(started, job));
    // get() blocks until the job has set its value. The job increments runs before that, so the
    // count read below already includes it.
    EXPECT_NE(ran.get_future().get(), std::this_thread::get_id()); // ran on its own thread
    EXPECT_TRUE(started.load());
    EXPECT_FALSE(terrain::outlines::start_once(started, job));
    EXPECT_EQ(runs.load(), 1);
}

TEST(OutlineWarmUp, ConcurrentFirstUsersWaitForTheOneBuild) {
    OnceCell<std::vector<int>> cell;
    // Two signals fix the interleaving without sleeps: building tells the test that the first
    // initializer has been entered, and release keeps it there until the test lets go.
    std::promise<void> building, release;
    auto release_future = release.get_future().share();
    std::atomic<int> builds{0};
    auto first = std::async(std::launch::async, [&] {
        // Each task returns the address of the stored value, so the test can tell one shared
        // object from two equal ones. The cell is declared before the futures and outlives both
        // tasks.
        return &cell.get_or_init([&] {
            ++builds;
            building.set_value();
            release_future.wait();
            return std::vector<int>{1, 2, 3};
        });
    });
    // Without this wait the second task could reach the cell first and build {9} itself.
    building.get_future().wait(); // the warm-up is inside its build
    EXPECT_FALSE(cell.ready());
    auto second = std::async(std::launch::async, [&] {
        return &cell.get_or_init([&] {
            ++builds;
            return std::vector<int>{9};
        });
    });
    // A zero timeout only polls. The status is timeout whether the second task is blocked in the
    // cell or has not been scheduled yet, so the check does not depend on timing.
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // This has to precede both get() calls, because the first task cannot finish before it. The
    // checks above are EXPECTs, so a failed one still gets here; returning early would hang in the
    // destructor of the first future.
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
    // 255 is the value of a pixel that no line touches, and anything lower means that a border was
    // drawn there.
    EXPECT_TRUE(std::any_of(alps.begin(), alps.end(), [](std::uint8_t b) { return b < 255; }));
    auto atlantic = terrain::borders::rasterize({50, 30, 7});
    EXPECT_TRUE(
        std::all_of(atlantic.begin(), atlantic.end(), [](std::uint8_t b) { return b == 255; }));
}

// FNV-1a (64 bits) of a whole text: one byte changed anywhere changes it.
std::uint64_t fnv1a(std::string_view text) {
    // The standard 64-bit offset basis, which is also the digest of an empty text.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const char c : text) {
        // The cast matters where char is signed: byte 0xC3 would otherwise be extended to
        // 0xFFFFFFFFFFFFFFC3 and change the upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        // The product wraps modulo 2^64, which the algorithm relies on and unsigned arithmetic
        // guarantees.
        hash *= 0x100000001b3ull;
    }
    return hash;
}

TEST(OutlineTexts, StoredTextsAreFeatureCollections) {
    // The empty layers whole; the others read whole as JSON, with their features' number, the
    // kinds of their geometries, their length and their digest.
    EXPECT_EQ(terrain::outlines::lakes_text(), "{\"type\":\"FeatureCollection\",\"features\":[]}\n");
    EXPECT_EQ(terrain::outlines::playas_text(), "{\"type\":\"FeatureCollection\",\"features\":[]}\n");
    EXPECT_EQ(terrain::outlines::ice_text(), "{\"type\":\"FeatureCollection\",\"features\":[]}\n");
    EXPECT_EQ(terrain::outlines::lake_levels_text(), "[]\n");
    struct Case {
        const char* what;
        std::string_view text;
        const char* name; ///< the collection's "name", "" for none
        std::size_t features;
        std::set<std::string> geometries;
        std::size_t bytes;
        std::uint64_t digest;
    };
    const Case cases[] = {
        {"land", terrain::outlines::land_text(), "ne_10m_land", 1, {"MultiPolygon"}, 9'315'726,
         4512001998815464516ull},
        {"borders", terrain::outlines::borders_text(), "", 1, {"MultiLineString"}, 1'506'062,
         4291248079408944548ull},
        {"land areas", terrain::outlines::land_areas_text(), "", 241, {"MultiPolygon", "Polygon"},
         1'668'388, 17760432734055447594ull},
        {"country outlines", terrain::outlines::country_outlines_text(), "ne_110m_admin_0_countries", 177,
         {"MultiPolygon", "Polygon"}, 268'667, 4654381490445409921ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text.size(), c.bytes);
        // Length and digest pin the text to the byte, so regenerating a layer with any difference
        // means updating both numbers in the table.
        EXPECT_EQ(fnv1a(c.text), c.digest);
        EXPECT_TRUE(c.text.ends_with("}\n"));
        // With exceptions turned off, malformed text gives a discarded value. That is not an
        // object, so the next assertion stops the test.
        const auto doc = nlohmann::json::parse(c.text, nullptr, false);
        ASSERT_TRUE(doc.is_object());
        EXPECT_EQ(doc.value("type", ""), "FeatureCollection");
        EXPECT_EQ(doc.value("name", ""), c.name);
        // This must be an ASSERT: the document is const, and indexing a const object with an
        // absent key is undefined.
        ASSERT_TRUE(doc.contains("features") && doc["features"].is_array());
        EXPECT_EQ(doc["features"].size(), c.features);
        std::set<std::string> geometries;
        for (const auto& feature : doc["features"]) {
            EXPECT_EQ(feature.value("type", ""), "Feature");
            // A null or absent geometry is recorded as "none". No expected set contains that word,
            // so a single such feature fails the comparison below.
            if (feature.contains("geometry") && feature["geometry"].is_object())
                geometries.insert(feature["geometry"].value("type", "?"));
            else
                geometries.insert("none");
        }
        EXPECT_EQ(geometries, c.geometries);
    }
}

} // namespace warm_outlines_tests

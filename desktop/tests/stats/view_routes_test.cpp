// GET /gear/rows, GET /gear/summary and GET /timeline/days through the route table: parameter
// reading (axis, shape, groups, res), cache keys; unreadable queries and failing statements of
// every scoped view.
#include "desktop/home/home_cache/response_cache.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace view_routes_test {
namespace {

using detections_tests::Store;
using stats_tests::body_of;
using testing_support::add_detection;
using testing_support::add_photo;

// The two photos share the lens "Zoom" but differ in camera model and month. The first holds a
// bird and a mammal, the second a bird alone, so a figure that counted detections (3) instead of
// photos (2) would show.
void fill(db::Connection& conn) {
    const std::string tit = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
    const std::string fox = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");
    const auto a = add_photo(
        conn, {{"lens", "Zoom"}, {"camera_model", "R5"}, {"captured_at", "2024-05-17 08:15:00"}});
    add_detection(conn, a, {{"candidates", tit}, {"rtdetr_confidence", 0.9}});
    add_detection(conn, a, {{"candidates", fox}, {"rtdetr_confidence", 0.9}});
    const auto b = add_photo(
        conn, {{"lens", "Zoom"}, {"camera_model", "R7"}, {"captured_at", "2024-06-01 09:00:00"}});
    add_detection(conn, b, {{"candidates", tit}, {"rtdetr_confidence", 0.9}});
}

// Only aves is mapped, so mammalia stays under its own class name in the groups expected below.
const char* const GROUPS =
    "groups=%7B%22cls%22%3A%7B%22aves%22%3A%22bird%22%7D%7D"; // {"cls":{"aves":"bird"}}

TEST(GearRoutes, AxisShapeAndGroupsAndTheirCacheKeys) {
    Store store(fill);
    const auto rows = body_of(store.get("/gear/rows"));
    EXPECT_EQ(rows["gears"], nlohmann::json::parse(R"(["Zoom"])"));
    EXPECT_EQ(rows["rows"].size(), 3u);
    const auto cells = body_of(store.get("/gear/rows?shape=cells"));
    EXPECT_FALSE(cells.contains("rows"));
    EXPECT_EQ(cells["cells"].size(), 2u); // May and June
    // The two targets differ only in shape and leave two entries, so shape is part of the cache
    // key; with a shared key the second request would get the first one's rows. The count must be
    // read before the requests below add more entries.
    EXPECT_EQ(store.app().response_cache->entry_count(), 2u);

    struct Case {
        const char* target;
        const char* keys; // "gears" of the rows, or of the summary's row keys
    };
    // The axis is matched with its exact case: "CameraModel" is unknown and gives the lens axis,
    // the same as no axis at all.
    static const Case cases[] = {
        {"/gear/rows?axis=cameraModel", R"(["R5","R7"])"},
        {"/gear/rows?axis=CameraModel", R"(["Zoom"])"},
        {"/gear/rows?axis=lens", R"(["Zoom"])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        auto gears = body_of(store.get(c.target))["gears"];
        // Sorted so that the check does not depend on the order in the answer; the expected lists
        // must be written in sorted order.
        std::sort(gears.begin(), gears.end());
        EXPECT_EQ(gears, nlohmann::json::parse(c.keys));
    }

    // The user's groups; a text that is not JSON is the empty map (groups by lower-cased class).
    auto groups = body_of(store.get(std::string("/gear/rows?") + GROUPS))["groups"];
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, nlohmann::json::parse(R"(["bird","mammalia"])"));
    groups = body_of(store.get("/gear/rows?groups=%7Bnot"))["groups"];
    std::sort(groups.begin(), groups.end());
    EXPECT_EQ(groups, nlohmann::json::parse(R"(["aves","mammalia"])"));

    const auto summary = body_of(store.get("/gear/summary?axis=cameraModel"));
    EXPECT_EQ(summary["distinct"], 2);
    EXPECT_EQ(summary["rows"][0]["key"], "R5");
    // Without an axis the summary goes by lens. Both photos have "Zoom", and the one with two
    // detections counts once: 2, not 3.
    EXPECT_EQ(body_of(store.get("/gear/summary"))["rows"][0]["photos"], 2);
}

TEST(TimelineRoute, ResolutionAndGroups) {
    Store store(fill);
    const auto days = body_of(store.get("/timeline/days"));
    EXPECT_EQ(days["buckets"][0]["key"], "2024-05-17");
    EXPECT_EQ(days["buckets"][0]["byGroup"], nlohmann::json::object());
    EXPECT_EQ(days["dated"], 2);
    EXPECT_EQ(body_of(store.get("/timeline/days?res=hour"))["buckets"][0]["key"], "2024-05-17 08");
    // The resolution is matched with its exact case too; "HOUR" falls back to days.
    EXPECT_EQ(body_of(store.get("/timeline/days?res=HOUR"))["buckets"][0]["key"], "2024-05-17");
    // A group map splits the buckets; a text that is not JSON gives none.
    EXPECT_EQ(body_of(store.get(std::string("/timeline/days?") + GROUPS))["buckets"][0]["byGroup"],
              nlohmann::json::parse(R"({"bird":1,"mammalia":1})"));
    // For the same text /gear/rows falls back to class names, while the timeline leaves byGroup
    // empty.
    EXPECT_EQ(body_of(store.get("/timeline/days?groups=%7Bnot"))["buckets"][0]["byGroup"],
              nlohmann::json::object());
}

// The order matters: no path is read successfully before the table is broken. A cached good answer
// could otherwise hide the failing statement, and the last check needs a cache that neither a 400
// nor a 500 has entered.
TEST(ViewRoutes, UnreadableQueriesAndFailingStatements) {
    Store store(fill);
    static const char* const paths[] = {
        "/gear/rows",     "/gear/rows?shape=cells", "/gear/summary", "/timeline/days",
        "/species-cards", "/families/summary",      "/iucn/summary"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        const std::string sep = std::string(path).find('?') == std::string::npos ? "?" : "&";
        // %FF decodes to a byte that cannot occur in UTF-8 text.
        const auto bad = store.get(path + sep + "catalog=%FF");
        EXPECT_EQ(bad.status, 400);
        EXPECT_NE(bad.body.find("Failed to deserialize query string"), std::string::npos);
    }
    {
        // The block releases the writer before the requests that follow.
        auto writer = store.app().db.writer.lock();
        stats_tests::break_detections(writer.conn());
        // The timeline reads the classifier's list alone.
        ASSERT_TRUE(writer->exec("ALTER TABLE detections RENAME COLUMN candidates TO cands_gone"));
    }
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // Fetching the captured text also ends the capture, so each path starts its own and the
        // log holds the output of one request.
        testing::internal::CaptureStderr();
        const auto res = store.get(path);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, 500);
        // A sentence in the answer; the database's text, which names the column, in the log.
        EXPECT_EQ(res.body, R"({"error":"This view could not be read from the library; the log )"
                            R"(has the details."})");
        EXPECT_NE(log.find("candidates"), std::string::npos) << log;
    }
    EXPECT_EQ(store.app().response_cache->entry_count(), 0u);
}

} // namespace
} // namespace view_routes_test

// GET /analysis/recent through the route table: the starting cursor, one entry per photo with
// its first new detection, the cursor rules, the species and group of an entry, the limit, and
// a cursor that is no timestamp.
#include "desktop/browse/recent_analyses.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// The text of a `candidates` column with a single candidate: its common name and, under
// `taxonomy`, its class.
std::string named(const char* common, const char* cls) {
    return json::array({{{"commonName", common}, {"taxonomy", {{"class", cls}}}}}).dump();
}

void fill(db::Connection& conn) {
    // Only the longitude is NaN, so the entry must show a null `lon` beside a `lat` that keeps its
    // value.
    const auto a = add_photo(conn, {{"lr_id", "a"}, {"lat", 45.5}, {"lon", std::nan("")}});
    const auto b = add_photo(conn, {{"lr_id", "b"}});
    const auto c = add_photo(conn, {{"lr_id", "c"}, {"lat", -3.25}, {"lon", 36.5}});
    const auto d = add_photo(conn, {{"lr_id", "d"}});
    const auto e = add_photo(conn, {{"lr_id", "e"}});
    // The order of these calls matters, since the ids of the detections follow it. Without further
    // arguments a detection has no validated species and the label "mammal".
    auto det = [&](std::int64_t photo, const char* at, db::Param candidates,
                   db::Param validated = std::nullopt, const char* label = "mammal") {
        add_detection(conn, photo,
                      {{"created_at", at},
                       {"candidates", candidates},
                       {"validated_species", validated},
                       {"animal_class", label}});
    };
    // Three new detections of a: the first one written (lowest id) speaks for the photo.
    det(a, "2024-03-01 10:00:05", named("Red Fox", "Mammalia"));
    // Earlier in time than the fox but written after it. Choosing by time instead of by id would
    // show up as "Meles meles" at 10:00:03.
    det(a, "2024-03-01 10:00:03", named("Badger", "Mammalia"), "Meles meles");
    det(a, "2024-03-01 10:00:09", named("Stoat", "Mammalia"));
    det(b, "2024-03-01 10:00:00", named("Hare", "Mammalia")); // exactly at the cursor
    // Before the cursor, like the previous row at it, so photo "b" never gets an entry: a
    // detection must be strictly newer than the cursor.
    det(b, "2024-03-01 09:00:00", named("Hare", "Mammalia"));
    det(c, "2024-03-01 10:00:07", named("Grey Heron", "Aves"));
    // The validated name wins over the candidate: the entry says "Pica pica", not "Magpie", while
    // the group still comes from the candidate's class.
    det(d, "2024-03-01 10:00:08", named("Magpie", "Aves"), "Pica pica");
    // With no candidates the species is empty and the group falls back to the detection's own
    // label, "bird".
    det(e, "2024-03-01 10:00:10", std::nullopt, std::nullopt, "bird");
}

// Already URL-encoded, since it is pasted into the query as it stands.
constexpr const char* CURSOR = "2024-03-01%2010:00:00";

// A first call only learns where to start: it gets the newest detection time and no photos, even
// though the store has some. An empty `since` counts as absent, and an empty store gives an empty
// cursor.
TEST(RecentAnalyses, WithoutACursorOnlyTheNewestTime) {
    Store empty([](db::Connection&) {});
    EXPECT_EQ(empty.get("/analysis/recent").body, R"({"cursor":"","photos":[]})");
    Store store(fill);
    EXPECT_EQ(store.get("/analysis/recent").body,
              R"({"cursor":"2024-03-01 10:00:10","photos":[]})");
    EXPECT_EQ(store.get("/analysis/recent?since=").body,
              R"({"cursor":"2024-03-01 10:00:10","photos":[]})");
}

TEST(RecentAnalyses, OneEntryPerPhotoAfterTheCursor) {
    Store store(fill);
    const auto res = store.get(std::string("/analysis/recent?since=") + CURSOR);
    ASSERT_EQ(res.status, 200) << res.body;
    // Entries run from oldest to newest by the time of the detection that speaks for the photo.
    // Photo "a" stands at 10:00:05, although its last detection is from 10:00:09.
    const json expected = json::parse(R"({"cursor":"2024-03-01 10:00:10","photos":[
        {"at":"2024-03-01 10:00:05","group":"mammalia","lat":45.5,"lon":null,"lrId":"a",
         "species":"Red Fox"},
        {"at":"2024-03-01 10:00:07","group":"aves","lat":-3.25,"lon":36.5,"lrId":"c",
         "species":"Grey Heron"},
        {"at":"2024-03-01 10:00:08","group":"aves","lat":null,"lon":null,"lrId":"d",
         "species":"Pica pica"},
        {"at":"2024-03-01 10:00:10","group":"bird","lat":null,"lon":null,"lrId":"e",
         "species":""}]})");
    EXPECT_EQ(json::parse(res.body), expected);

    // The user's groups name the entry's group; the limit cuts the oldest first.
    const json limited = json::parse(
        store
            .get(std::string("/analysis/recent?limit=2&groups=%7B%22cls%22%3A%7B%22aves%22%3A%22"
                             "birds%22%7D%7D&since=") +
                 CURSOR)
            .body);
    // Stops the test before `photos[1]` is read, as indexing a const array past its end is
    // undefined.
    ASSERT_EQ(limited["photos"].size(), 2u);
    EXPECT_EQ(limited["photos"][1]["group"], "birds");
    // The limit keeps the two oldest entries, "a" and "c", and the cursor goes only as far as "c".
    // Were it moved to the newest time, 10:00:10, the entries of "d" and "e" would be skipped by
    // the next call.
    EXPECT_EQ(limited["cursor"], "2024-03-01 10:00:07");

    // Nothing newer than the last cursor: the cursor stays.
    EXPECT_EQ(store.get("/analysis/recent?since=2024-03-01%2010:00:10").body,
              R"({"cursor":"2024-03-01 10:00:10","photos":[]})");
}

TEST(RecentAnalyses, TheLimitText) {
    struct Case {
        std::optional<std::string_view> text;
        std::int64_t limit;
    };
    // Whole numbers are clamped to 1 to 60: "-3" gives 1 and "500" gives 60. Any other text gives
    // the default of 24, including a number with a blank before it. The twenty-digit number does
    // not fit 64 bits, so it also gives 24 rather than the upper bound.
    const Case cases[] = {{std::nullopt, 24}, {"0", 1},   {"1", 1},   {"-3", 1},  {"500", 60},
                          {"60", 60},         {"+7", 7},  {"x", 24},  {"", 24},   {"+", 24},
                          {"-", 24},          {"7x", 24}, {" 7", 24}, {"99999999999999999999", 24}};
    for (const auto& c : cases)
        EXPECT_EQ(server::recent_limit(c.text), c.limit) << c.text.value_or("(absent)");
}

TEST(RecentAnalyses, ACursorThatIsNoTimestampIsLoggedAndAnswersNoPhotos) {
    Store store(fill);
    const std::string line = "[analysis/recent] lecture impossible : ";
    // The log may already contain this line, so the test compares counts and expects exactly one
    // more.
    const std::size_t before = server_tests::count_of(server_tests::log_text(), line);
    const auto res = store.get("/analysis/recent?since=notatime");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, R"({"cursor":"notatime","photos":[]})");
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), before + 1);
}

} // namespace

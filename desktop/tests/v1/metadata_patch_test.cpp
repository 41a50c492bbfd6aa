// PATCH /v1/photos/{id}/metadata field by field, and the write-back routes' answers.
#include "desktop/v1/metadata_patch.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace metadata_patch_test {

using partner_tests::Partner;

// Parsing runs with exceptions off, so a body that is not JSON comes back as a discarded value
// instead of throwing here. Objects are nlohmann::json, which keeps keys sorted, so a later dump
// no longer shows the order of the answer's text.
nlohmann::json json_of(const server::Response& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// lat and lon in thousandths, then what the patch may change.
constexpr std::string_view kStored =
    "SELECT CAST(round(lat * 1000) AS BIGINT), CAST(round(lon * 1000) AS BIGINT), "
    "CAST(location_manual AS BIGINT), location_accuracy_m, trip_id, rating, color_label, "
    "CAST(captured_at AS VARCHAR), CAST(captured_at_original AS VARCHAR) FROM images WHERE "
    "lr_id = ?";

TEST(MetadataPatch, AppliesFieldByField) {
    Partner partner;
    // The three rows differ in what guards them: 'plain' has no place and no manual mark,
    // 'by-hand' has both its place and its date marked manual, and 'on-trip' has a place that is
    // not manual and belongs to trip 9.
    partner.sql(
        "INSERT INTO images (lr_id, lat, lon, location_manual, location_accuracy_m, trip_id, "
        "rating, color_label, captured_at, captured_at_manual) VALUES "
        "('plain', NULL, NULL, NULL, NULL, NULL, 2, 'red', '2024-01-01 10:00:00', NULL), "
        "('by-hand', 10, 20, TRUE, 30, NULL, 2, NULL, '2024-01-01 10:00:00', TRUE), "
        "('on-trip', 1, 2, FALSE, 50, 9, NULL, NULL, NULL, NULL)");
    struct Case {
        std::string id;
        std::string patch;
        int status;
        std::string applied; ///< or the error code
        std::string stored;  ///< the row after the patch
    };
    // The cases run in order on one store, so each row carries over what earlier patches left: the
    // date set on 'by-hand' shows up again in the last case. Out of range coordinates refuse the
    // whole patch, so the rating 4 sent beside latitude 95 is not stored. A lone latitude, a
    // rating of 7 or an unreadable date is skipped with a 200. An empty color label is stored as
    // "", while null clears the column.
    const Case cases[] = {
        {"plain", R"({"lat":95,"lon":10,"rating":4})", 400, "lat_lon_out_of_range",
         R"([null,null,null,null,null,2,"red","2024-01-01 10:00:00",null])"},
        {"plain", "{}", 200, "[]",
         R"([null,null,null,null,null,2,"red","2024-01-01 10:00:00",null])"},
        {"plain", R"({"lat":5,"rating":7})", 200, "[]",
         R"([null,null,null,null,null,2,"red","2024-01-01 10:00:00",null])"},
        {"plain", R"({"captured_at":"not a date","color_label":""})", 200, R"(["color_label"])",
         R"([null,null,null,null,null,2,"","2024-01-01 10:00:00",null])"},
        {"plain",
         R"({"captured_at":"2024-05-06 07:08:09","color_label":null,"rating":null,"lon":2.5,"lat":-1.25})",
         200, R"(["location","rating","color_label","captured_at"])",
         R"([-1250,2500,null,1000,null,null,null,"2024-05-06 07:08:09",null])"},
        {"by-hand", R"({"lat":1,"lon":1})", 200, "[]",
         R"([10000,20000,1,30,null,2,null,"2024-01-01 10:00:00",null])"},
        {"by-hand", R"({"captured_at":"2023-03-03 03:03:03"})", 200, R"(["captured_at"])",
         R"([10000,20000,1,30,null,2,null,"2024-01-01 10:00:00","2023-03-03 03:03:03"])"},
        {"on-trip", R"({"lat":3,"lon":4,"manual":true})", 200, R"(["location"])",
         R"([3000,4000,1,1000,null,null,null,null,null])"},
        {"by-hand", R"({"lat":null,"lon":null,"manual":true})", 200, R"(["location"])",
         R"([null,null,1,null,null,2,null,"2024-01-01 10:00:00","2023-03-03 03:03:03"])"},
    };
    // Two cases show the manual marks at work. Without "manual":true the place of 'by-hand' stays
    // at 10000 and 20000. Its new date goes to captured_at_original, because captured_at_manual is
    // set, whereas 'plain' gets its date in captured_at. On 'on-trip' the manual place 3, 4
    // becomes 3000, 4000 with accuracy 1000, and trip 9 is cleared.
    for (const Case& c : cases) {
        auto answer = partner.send("PATCH", "/v1/photos/" + c.id + "/metadata", c.patch);
        EXPECT_EQ(answer.status, c.status) << c.patch << ": " << answer.body;
        auto body = json_of(answer);
        if (c.status == 200) {
            // Comparing the dumped array checks the order as well as the names: the location comes
            // first even when the patch names the date first.
            EXPECT_EQ(body["applied"].dump(), c.applied) << c.patch;
            EXPECT_EQ(body["photoId"], c.id);
        } else {
            EXPECT_EQ(body["error"]["code"], c.applied) << c.patch;
        }
        // The row is read back after refusals too, which proves that a 400 changed nothing. The
        // guard ends with this iteration, before the next patch is sent.
        auto guard = partner.app().db.writer.lock();
        auto row = guard->execute(kStored, {c.id});
        ASSERT_TRUE(row.has_value());
        nlohmann::json cells = nlohmann::json::array();
        for (std::size_t col = 0; col < row->column_count(); ++col) {
            // The integer reading is tried first, then text, and a cell with neither becomes null.
            // Hence rating 2 compares as a number and the dates as strings.
            if (auto i = row->get_int64(0, col))
                cells.push_back(*i);
            else if (auto t = row->get_text(0, col))
                cells.push_back(*t);
            else
                cells.push_back(nullptr);
        }
        EXPECT_EQ(cells.dump(), c.stored) << c.id << " " << c.patch;
    }

    // The partners' and phones' feeds hear of the place and the date.
    auto feed = partner.get_json("/v1/changes?since=0");
    // Each change is flattened to "kind:photoId", such as "location_changed:plain", so one string
    // search covers both fields.
    std::vector<std::string> kinds;
    for (const auto& change : feed["changes"])
        kinds.push_back(change.value("kind", "") + ":" + change.value("photoId", ""));
    // Only presence is checked, so further entries in the feed and their order do not matter.
    for (const char* expected : {"location_changed:plain", "capture_date_changed:plain",
                                 "capture_date_changed:by-hand", "location_changed:on-trip"})
        EXPECT_NE(std::find(kinds.begin(), kinds.end(), expected), kinds.end())
            << expected << " in " << feed.dump();
}

TEST(MetadataPatch, RefusalsOfTheRequest) {
    Partner partner;
    // The photo exists, so the refusals for 'p' come from the request body and not from an unknown
    // id.
    partner.sql("INSERT INTO images (lr_id) VALUES ('p')");
    struct Case {
        std::string id;
        std::string patch;
        int status;
    };
    // A body that is not JSON gives 400, and JSON with a value of the wrong type gives 422. Null
    // is refused for "manual", although it is a valid way to clear a coordinate or a rating.
    const Case cases[] = {
        {"missing", "{}", 404},
        {"p", R"({"manual":null})", 422},
        {"p", R"({"rating":"five"})", 422},
        {"p", "{", 400},
    };
    for (const Case& c : cases)
        EXPECT_EQ(partner.send("PATCH", "/v1/photos/" + c.id + "/metadata", c.patch).status,
                  c.status)
            << c.patch;
    // This goes past Partner::send, which would add the JSON content type; the empty header list
    // is what brings the 415.
    auto untyped = server_tests::call(*partner.router, "PATCH", "/v1/photos/p/metadata", {}, "{}");
    EXPECT_EQ(untyped.status, 415);
}

TEST(MetadataPatch, WriteBackRoutesReportTheFileSync) {
    Partner partner;
    partner.sql("INSERT INTO images (lr_id, catalog) VALUES ('p', 'Main')");
    // Both routes must answer alike, so they share one loop. The first pair is spelled out so that
    // the list's element type can be deduced.
    for (auto [method, suffix] : {std::pair{"GET", "/file-sync"}, {"POST", "/send-metadata"}}) {
        auto answer = partner.send(method, std::string("/v1/photos/p") + suffix, "");
        ASSERT_EQ(answer.status, 200) << suffix << ": " << answer.body;
        // The raw body is passed here, so this compares the key order as sent. The nested object
        // below has been through json_of, which sorts, so there the comparison is about which keys
        // exist.
        EXPECT_EQ(partner_tests::key_order(answer.body),
                  (std::vector<std::string>{"fileSync", "photoId"}));
        auto sync = json_of(answer)["fileSync"];
        EXPECT_EQ(partner_tests::key_order(sync.dump()),
                  (std::vector<std::string>{"auto", "available", "consent", "pending", "target"}));
        auto missing = partner.send(method, std::string("/v1/photos/gone") + suffix, "");
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(json_of(missing)["error"]["code"], "photo_not_found");
    }
}

} // namespace metadata_patch_test

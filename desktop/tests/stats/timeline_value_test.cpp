// The timeline's SQL path on the 1,000-photo library store with a catalog of chosen photos beside
// it: buckets, places, implausible and undated photos, hours, groups, time zones; and the
// library-wide figures against plain counts.
#include "desktop/stats/timeline_value.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/scoped_env.hpp"

#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace timeline_value_test {
namespace {

using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::Columns;

const std::string TIT = stats_tests::one_candidate("Parus", "major", "Aves", "Paridae");
const std::string FOX = stats_tests::one_candidate("Vulpes", "vulpes", "Mammalia", "Canidae");
const char* const GROUPS = R"({"cls":{"aves":"bird","mammalia":"mammal"}})";

class TimelineValue : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        conn_ = new db::Connection(stats_tests::migrated());
        testing_support::generate_library(*conn_, 1000, 1600);
        fill_chosen(*conn_);
    }
    static void TearDownTestSuite() {
        delete conn_;
        conn_ = nullptr;
    }

    /// Catalog "T": one photo per row below, each with one bird at 0.9 unless said otherwise.
    static void fill_chosen(db::Connection& conn) {
        auto session = conn.execute("INSERT INTO sessions (started_at, catalog) VALUES "
                                    "(TIMESTAMP '2024-05-16 08:00:00', 'T') RETURNING id");
        const std::int64_t s = *session->get_int64(0, 0);
        auto photo = [&](Columns columns, std::vector<std::string> lists = {TIT},
                         const char* state = "to_review", double conf = 0.9) {
            columns.emplace_back("catalog", "T");
            const auto id = add_photo(conn, columns);
            for (const auto& list : lists)
                add_detection(
                    conn, id,
                    {{"candidates", list}, {"state", state}, {"rtdetr_confidence", conf}});
            return id;
        };
        const auto at = [](const char* text) { return Columns{{"captured_at", text}}; };
        // Two days after its session's start: implausible; 23 hours after: dated.
        photo({{"captured_at", "2024-05-18 09:00:00"}, {"session_id", s}});
        photo({{"captured_at", "2024-05-17 07:00:00"}, {"session_id", s}, {"location", "Arles"}});
        // Without a session, two days from now: implausible.
        const auto future = photo({});
        conn.execute("UPDATE images SET captured_at = CAST(now() AS TIMESTAMP) + INTERVAL 2 DAY "
                     "WHERE id = ?",
                     {future});
        photo({}); // no capture time
        photo({{"captured_at", "2024-05-17 23:30:00"}, {"location", "Arles"}});
        // 1 June: three at Camargue, three at Arles: Arles. 2 June: three without any label,
        // two at Donana: no place.
        for (int k = 0; k < 3; ++k) {
            photo({{"captured_at", "2024-06-01 10:00:00"}, {"location", "Camargue"}});
            photo({{"captured_at", "2024-06-01 11:00:00"}, {"location", "Arles"}});
            photo(at("2024-06-02 10:00:00"));
        }
        for (int k = 0; k < 2; ++k)
            photo({{"captured_at", "2024-06-02 11:00:00"}, {"location", "Donana"}});
        // Coordinates or an unnamed road give the city, else the country.
        photo({{"captured_at", "2024-06-03 10:00:00"},
               {"location", "43.52, 4.63"},
               {"geo_city", "Nimes"},
               {"country", "France"}});
        photo({{"captured_at", "2024-06-04 10:00:00"},
               {"location", "Unnamed Road"},
               {"country", "France"}});
        // Counted nowhere: only a rejected detection, only one below the floor.
        photo(at("2024-06-05 10:00:00"), {TIT}, "rejected");
        photo(at("2024-06-05 10:00:00"), {TIT}, "to_review", 0.2);
        // A bird and a mammal on one photo; a mammal alone on the next day.
        photo(at("2024-06-06 10:00:00"), {TIT, FOX});
        photo(at("2024-06-07 10:00:00"), {FOX});
    }

    static nlohmann::json timeline(std::map<std::string, std::string> params,
                                   std::optional<collections::GearGroupMap> groups = std::nullopt,
                                   server::TimelineRes res = server::TimelineRes::day) {
        auto body = server::timeline_value(*conn_, server::CardScope::from_params(params), 0.5f,
                                           groups, res);
        if (!body) ADD_FAILURE() << body.error().message;
        return body ? *body : nlohmann::json();
    }

    static inline db::Connection* conn_ = nullptr;
};

/// Bucket key -> [photos, place, byGroup].
std::map<std::string, nlohmann::json> by_key(const nlohmann::json& body) {
    std::map<std::string, nlohmann::json> out;
    for (const auto& b : body["buckets"])
        out[b["key"].get<std::string>()] = {b["photos"], b["place"], b["byGroup"]};
    return out;
}

TEST_F(TimelineValue, BucketsPlacesAndOffAxisCounts) {
    const auto body = timeline({{"catalog", "T"}});
    const nlohmann::json none = nlohmann::json::object();
    EXPECT_EQ(by_key(body),
              (std::map<std::string, nlohmann::json>{{"2024-05-17", {2, "Arles", none}},
                                                     {"2024-06-01", {6, "Arles", none}},
                                                     {"2024-06-02", {5, nullptr, none}},
                                                     {"2024-06-03", {1, "Nimes", none}},
                                                     {"2024-06-04", {1, "France", none}},
                                                     {"2024-06-06", {1, nullptr, none}},
                                                     {"2024-06-07", {1, nullptr, none}}}))
        << body.dump();
    EXPECT_EQ(body["dated"], 17);
    EXPECT_EQ(body["undated"], 1);
    EXPECT_EQ(body["implausible"], 2);

    // The period narrows the buckets, not the off-axis counts.
    const auto june = timeline({{"catalog", "T"}, {"from", "2024-06-03"}});
    EXPECT_EQ(june["buckets"].size(), 4u);
    EXPECT_EQ(june["undated"], 1);
    EXPECT_EQ(june["implausible"], 2);

    EXPECT_EQ(timeline({{"catalog", "nothing"}}),
              nlohmann::json::parse(R"({"buckets":[],"dated":0,"implausible":0,"undated":0})"));
}

TEST_F(TimelineValue, HoursAndTheStoredWallClockWhateverTheTimeZone) {
    testing_support::ScopedEnv env;
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Adak"}) {
        SCOPED_TRACE(zone);
        env.set("TZ", zone);
        (void)conn_->execute(std::string("SET TimeZone = '") + zone + "'");
        const auto days = by_key(timeline({{"catalog", "T"}, {"to", "2024-05-31"}}));
        EXPECT_EQ(days.size(), 1u);
        EXPECT_EQ(days.count("2024-05-17"), 1u);
        const auto hours = by_key(timeline({{"catalog", "T"}, {"to", "2024-05-31"}}, std::nullopt,
                                           server::TimelineRes::hour));
        EXPECT_EQ(hours.size(), 2u);
        EXPECT_EQ(hours.count("2024-05-17 07"), 1u);
        EXPECT_EQ(hours.count("2024-05-17 23"), 1u);
    }
    (void)conn_->execute("RESET TimeZone");
}

TEST_F(TimelineValue, GroupsSplitBucketsAndTheFilterCountsAPhotoOnce) {
    const auto groups = collections::GearGroupMap::from_json(GROUPS);
    const auto all = by_key(timeline({{"catalog", "T"}, {"from", "2024-06-06"}}, groups));
    EXPECT_EQ(all.at("2024-06-06"), nlohmann::json::parse(R"([1,null,{"bird":1,"mammal":1}])"));
    EXPECT_EQ(all.at("2024-06-07"), nlohmann::json::parse(R"([1,null,{"mammal":1}])"));

    // "bird" alone drops the mammal's day; both count the two-group photo once.
    const auto birds = timeline({{"catalog", "T"}, {"fams", "bird"}}, groups);
    EXPECT_EQ(by_key(birds).count("2024-06-07"), 0u);
    EXPECT_EQ(birds["dated"], 16);
    EXPECT_EQ(birds["undated"], 1);
    EXPECT_EQ(birds["implausible"], 2);
    const auto both = by_key(timeline({{"catalog", "T"}, {"fams", "bird|mammal"}}, groups));
    EXPECT_EQ(both.at("2024-06-06")[0], 1);
    EXPECT_EQ(both.at("2024-06-07")[0], 1);
    // Without a group map the filter names the lower-cased classes of the detections.
    const auto own = timeline({{"catalog", "T"}, {"fams", "mammalia"}});
    EXPECT_EQ(by_key(own).size(), 2u) << own.dump();
}

TEST_F(TimelineValue, TheLibraryAgreesWithPlainCounts) {
    const auto body = timeline({});
    const std::string counted =
        "EXISTS (SELECT 1 FROM detections d WHERE d.image_id = i.id AND "
        "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= 0.5) AND "
        "(((d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]', 'null')) OR "
        "d.validated_species IS NOT NULL OR d.state IN ('validated','overridden')) AND "
        "COALESCE(d.state, '') <> 'rejected'))";
    auto count = [&](const std::string& condition) {
        auto rows =
            conn_->execute("SELECT count(*) FROM images i WHERE " + condition + " AND " + counted);
        return rows ? *rows->get_int64(0, 0) : -1;
    };
    const std::string implausible(server::IMPLAUSIBLE_CAPTURE_SQL);
    EXPECT_EQ(body["undated"], count("i.captured_at IS NULL"));
    EXPECT_EQ(body["implausible"], count("i.captured_at IS NOT NULL AND " + implausible));
    EXPECT_EQ(body["dated"], count("i.captured_at IS NOT NULL AND NOT " + implausible));
    EXPECT_GT(body["implausible"].get<std::int64_t>(), 2); // the library's own late captures
    std::int64_t sum = 0;
    std::string last;
    for (const auto& b : body["buckets"]) {
        EXPECT_LT(last, b["key"].get<std::string>());
        last = b["key"].get<std::string>();
        sum += b["photos"].get<std::int64_t>();
    }
    EXPECT_EQ(body["dated"], sum);
    EXPECT_EQ(body["buckets"][0]["key"], "1969-12-31"); // before 1970 sorts first
}

} // namespace
} // namespace timeline_value_test

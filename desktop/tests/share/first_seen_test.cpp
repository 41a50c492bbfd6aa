// First sightings over a small store: the period of the scope is ignored, its other filters
// are not, and species without a counted dated photo are absent.
#include "desktop/share/first_seen.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/tests/share/break_column.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace first_seen_test {

using testing_support::add_detection;
using testing_support::add_photo;

// Adds one photo with a single detection of the given sample species. A null `when` stores a photo
// without a capture time, and `more` sets further detection columns such as the state or the
// confidence.
void sighting(db::Connection& conn, const char* id, std::size_t species, const char* when,
              const char* catalog, testing_support::Columns more = {}) {
    more.emplace_back("candidates", testing_support::sample_candidates(species));
    add_detection(conn,
                  add_photo(conn, {{"lr_id", id},
                                   {"captured_at", when ? db::Param(when) : db::Param(nullptr)},
                                   {"catalog", catalog}}),
                  std::move(more));
}

TEST(FirstSeenValue, FirstPhotoEverWithinTheOtherFilters) {
    db::Connection conn = stats_tests::migrated();
    // The earliest fox lies in catalog B and the next in A, so a catalog filter on A must move the
    // first sighting from 2018 to 2019.
    sighting(conn, "fox-2018", 2, "2018-06-01 08:00:00", "B");
    sighting(conn, "fox-2019", 2, "2019-03-04 05:06:07", "A");
    sighting(conn, "fox-2024", 2, "2024-05-01 09:00:00", "A");
    // This row and the next two each break one condition: no capture time, a rejected detection,
    // and a confidence of 0.2 under the floor of 0.5.
    sighting(conn, "owl-undated", 11, nullptr, "A");
    sighting(conn, "magpie-rejected", 1, "2019-01-01 00:00:00", "A", {{"state", "rejected"}});
    sighting(conn, "heron-low", 3, "2019-01-01 00:00:00", "A", {{"rtdetr_confidence", 0.2}});
    sighting(conn, "robin", 5, "2020-02-02 02:02:02", "A");

    // Names all five species of the store, separated by "|". Only the fox and the robin have a
    // photo that counts.
    const std::string all = "Vulpes vulpes|Bubo bubo|Pica pica|Ardea cinerea|Erithacus rubecula";
    struct Case {
        const char* label;
        std::map<std::string, std::string> params;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"no species", {{"catalog", "A"}}, nlohmann::json::object()},
        {"a 2024 period still gives the first sighting ever",
         {{"species", all}, {"from", "2024-01-01"}, {"to", "2024-12-31"}},
         {{"Erithacus rubecula", "2020-02-02 02:02:02"}, {"Vulpes vulpes", "2018-06-01 08:00:00"}}},
        {"a catalog filter gives the first sighting within it",
         {{"species", "Vulpes vulpes"}, {"catalog", "A"}},
         {{"Vulpes vulpes", "2019-03-04 05:06:07"}}},
    };
    for (const Case& c : cases) {
        auto value = server::first_seen_value(conn, server::CardScope::from_params(c.params), 0.5f);
        ASSERT_TRUE(value) << value.error().message;
        // Compares the whole object, so a species without a sighting must have no key at all, not
        // a null value.
        EXPECT_EQ(*value, (nlohmann::json{{"firstSeen", c.expected}})) << c.label;
    }
}

TEST(FirstSeenValue, AFailingStatementIsAnError) {
    db::Connection conn = stats_tests::migrated();
    // No rows are needed: the missing column makes the statement itself fail.
    share_tests::rename_detections_column(conn, "candidates");
    auto value = server::first_seen_value(
        conn, server::CardScope::from_params({{"species", "Vulpes vulpes"}}), 0.5f);
    ASSERT_FALSE(value);
    // The message must name the missing column, which shows that the database's own error is
    // passed on.
    EXPECT_NE(value.error().message.find("candidates"), std::string::npos);
}

} // namespace first_seen_test

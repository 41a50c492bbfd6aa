// The aggregations over a small hand-made index, for the cases the generated library does not
// pin down: the timeline's limits, gear medians and order, places gathered by country, the
// conservation counts, the family totals and the cards' covers.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/collections/gear_group_map.hpp"
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/stats_facts.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/tests/home/home_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace aggregations_test {
using namespace server;
using testing_support::add_detection;
using testing_support::add_photo;

// Passed to the aggregations as their confidence floor; bird() writes 0.9, so its detections lie
// above it.
constexpr float FLOOR = 0.5f;
constexpr std::int64_t DAY_MS = 86'400'000;

// The JSON is joined without escaping, so the names must not contain quotes or backslashes. The
// family is "F" for every candidate, so species differ here by genus and species name.
std::string candidate(const char* genus, const char* species, const char* cls = "Aves") {
    return std::string("[{\"label\":\"") + genus + " " + species +
           "\",\"confidence\":0.9,\"taxonomy\":{\"kingdom\":\"Animalia\",\"class\":\"" + cls +
           "\",\"family\":\"F\",\"genus\":\"" + genus + "\",\"species\":\"" + species + "\"}}]";
}

// Throws instead of using ASSERT, which needs a function returning void; the exception then fails
// the calling test. The tests add all their rows before they call this.
home_index::HomeIndex index_of(db::Connection& conn) {
    auto built = home_index::HomeIndex::build(conn, 1);
    if (!built) throw std::runtime_error(built.error().message);
    return std::move(*built);
}

// The state, class and confidence are added to whatever the caller passes, so `more` must not name
// them again. Candidates are the exception: the default "Pica pica" is used only when the caller
// gives none.
void bird(db::Connection& conn, std::int64_t photo, testing_support::Columns more = {}) {
    more.emplace_back("state", "to_review");
    more.emplace_back("animal_class", "bird");
    more.emplace_back("rtdetr_confidence", 0.9);
    if (std::none_of(more.begin(), more.end(),
                     [](const auto& c) { return c.first == "candidates"; }))
        more.emplace_back("candidates", candidate("Pica", "pica"));
    add_detection(conn, photo, more);
}

TEST(Aggregations, TimelineLimitsAndDaysBefore1970) {
    auto conn = home_store::migrated_store();
    bird(conn, add_photo(conn, {{"lr_id", "limit"}, {"captured_at", "2024-06-02 10:00:00"}}));
    bird(conn, add_photo(conn, {{"lr_id", "late"}, {"captured_at", "2024-06-02 10:00:00.001"}}));
    bird(conn, add_photo(conn, {{"lr_id", "old"}, {"captured_at", "1969-12-31 23:59:59.999"}}));
    bird(conn, add_photo(conn, {{"lr_id", "none"}}));
    const auto index = index_of(conn);
    // Relies on "limit" being inserted first and so lying at index 0. Taking the time from the
    // index keeps the boundary exact without working out the milliseconds by hand: "limit" is just
    // allowed, "late" is one millisecond past it.
    const std::int64_t now = index.captured_ms[0] - DAY_MS; // "limit" is exactly now + 1 day
    const CardScope all = CardScope::from_params({});
    auto days = server::home_index::timeline_value(index, all, FLOOR, std::nullopt, false, now);
    ASSERT_TRUE(days);
    // The moment just before 1970 has a negative time. Dividing -1 by DAY_MS truncates to 0 and
    // would put it on 1970-01-01; the day has to be rounded down.
    EXPECT_EQ((*days)["buckets"][0]["key"], "1969-12-31");
    EXPECT_EQ((*days)["buckets"][1]["key"], "2024-06-02");
    // "limit" and "old". "late" counts as implausible and "none" as undated, so each of the four
    // photos lands in exactly one of the counts.
    EXPECT_EQ((*days)["dated"], 2);
    EXPECT_EQ((*days)["implausible"], 1);
    EXPECT_EQ((*days)["undated"], 1);
    auto hours = server::home_index::timeline_value(index, all, FLOOR, std::nullopt, true, now);
    EXPECT_EQ((*hours)["buckets"][0]["key"], "1969-12-31 23");
    // A period narrows the buckets, not the photos off the axis.
    auto june = server::home_index::timeline_value(
        index, CardScope::from_params({{"from", "2024-06-01"}}), FLOOR, std::nullopt, false, now);
    // "old" falls outside the period and its bucket disappears, while "late" and "none" are still
    // counted below.
    EXPECT_EQ((*june)["buckets"].size(), 1u);
    EXPECT_EQ((*june)["implausible"], 1);
    EXPECT_EQ((*june)["undated"], 1);
    // A period that names no day of the calendar is no filter.
    auto no_day = server::home_index::timeline_value(
        index, CardScope::from_params({{"from", "2024-02-30"}}), FLOOR, std::nullopt, false, now);
    ASSERT_TRUE(no_day);
    // February 2024 has 29 days, so the 30th is dropped and the result equals the unfiltered one
    // in full.
    EXPECT_EQ(*no_day, *days);
}

TEST(Aggregations, GearBlankLensesMediansAndOrder) {
    auto conn = home_store::migrated_store();
    int shots = 0;
    // Numbers the photos to give each its own lr_id. The capture time is the same for all, so it
    // cannot decide any order.
    auto shot = [&](const char* lens, std::optional<double> focal) {
        bird(conn, add_photo(conn, {{"lr_id", "p" + std::to_string(++shots)},
                                    {"lens", lens},
                                    {"focal_mm", focal},
                                    {"captured_at", "2024-03-01 08:00:00"}}));
    };
    shot("   ", 300.0);
    shot("Z 50mm", 100.0);
    shot("Z 50mm", 400.0);
    shot("XF 16mm", 16.0);
    shot("XF 16mm", 16.0);
    const auto index = index_of(conn);
    const CardScope all = CardScope::from_params({});
    const collections::GearGroupMap none;
    auto summary = server::home_index::gear_summary_value(index, all, false, FLOOR, none);
    ASSERT_TRUE(summary);
    // Five shots but two lenses: a name made of blanks is no lens, and its 300 mm appears in no
    // row.
    EXPECT_EQ((*summary)["distinct"], 2);
    // Both lenses have two photos, so this pins how the tie is ordered. The rows further down list
    // the same two the other way round, and both orders are part of what is checked.
    EXPECT_EQ((*summary)["rows"][0]["key"], "XF 16mm");
    // Both shots are at 16 mm, so there is no range to report and the value is null.
    EXPECT_TRUE((*summary)["rows"][0]["focal"].is_null());
    // With an even number of shots the median is the mean of the middle two: (100 + 400) / 2 =
    // 250.
    EXPECT_EQ((*summary)["rows"][1]["focal"],
              (nlohmann::json{{"max", 400.0}, {"median", 250.0}, {"min", 100.0}}));
    auto rows = server::home_index::gear_rows_value(index, all, false, FLOOR, none);
    EXPECT_EQ((*rows)["gears"], (nlohmann::json{"Z 50mm", "XF 16mm"}));
    auto cells = server::home_index::gear_cells_value(index, all, false, FLOOR, none);
    // Computing the cells directly and deriving them from the rows must give the same result, so a
    // change to one has to be matched in the other.
    EXPECT_EQ(*cells, server::home_index::gear_cells_from_rows(*rows));
}

TEST(Aggregations, PlacesGatherTheirCountrysPhotos) {
    auto conn = home_store::migrated_store();
    auto located = [&](const char* lr_id, std::optional<std::string> place, double lat) {
        return add_photo(conn, {{"lr_id", lr_id},
                                {"country", "France"},
                                {"country_code", "FR"},
                                {"location", place},
                                {"lat", lat},
                                {"lon", 4.0}});
    };
    bird(conn, located("city", "Arles", 43.0));
    bird(conn, located("country only", std::nullopt, 45.0));
    // Has neither coordinates nor a detection, and must raise neither count: France stays at 2 and
    // Arles at 1.
    add_photo(conn, {{"lr_id", "no position"}, {"country", "France"}, {"location", "Arles"}});
    const auto index = index_of(conn);
    auto body =
        server::home_index::places_value(index, CardScope::from_params({}), FLOOR, std::nullopt);
    ASSERT_TRUE(body);
    const auto& places = (*body)["places"];
    ASSERT_EQ(places.size(), 2u) << body->dump();
    // The country's entry takes in the photo placed in Arles as well as the one with no location,
    // hence 2 photos and a latitude of (43 + 45) / 2 = 44.
    EXPECT_EQ(places[0]["place"], "France");
    EXPECT_EQ(places[0]["photos"], 2);
    EXPECT_DOUBLE_EQ(places[0]["lat"].get<double>(), 44.0);
    EXPECT_EQ(places[0]["cc"], "FR");
    EXPECT_EQ(places[1]["place"], "Arles");
    EXPECT_EQ(places[1]["photos"], 1);
    // An empty object, not null.
    EXPECT_EQ(places[1]["byGroup"], nlohmann::json::object());
}

TEST(Aggregations, ConservationAndFamilyTotals) {
    auto conn = home_store::migrated_store();
    const auto two = add_photo(conn, {{"lr_id", "two"}});
    // Two species in one photo, both with score 0.7, which falls under "EN": that level must count
    // 1 photo but 2 species.
    bird(conn, two, {{"iucn_rarity_score", 0.7}});
    bird(conn, two, {{"iucn_rarity_score", 0.7}, {"candidates", candidate("Ardea", "cinerea")}});
    const auto confirmed = add_photo(conn, {{"lr_id", "confirmed"}});
    // Added directly, because bird() would mark it "to_review" and give it a candidate. Validated
    // but without a species, it counts as a confirmed photo under "CR" while both species counts
    // stay 0.
    add_detection(conn, confirmed,
                  {{"state", "validated"}, {"animal_class", "bird"}, {"iucn_rarity_score", 0.9}});
    const auto index = index_of(conn);
    const CardScope all = CardScope::from_params({});
    const collections::GearGroupMap none;
    auto iucn = server::home_index::iucn_summary_value(index, all, FLOOR, none);
    ASSERT_TRUE(iucn);
    EXPECT_EQ((*iucn)["levels"], (nlohmann::json{{{"code", "CR"},
                                                  {"photos", 1},
                                                  {"photosConfirmed", 1},
                                                  {"species", 0},
                                                  {"speciesConfirmed", 0}},
                                                 {{"code", "EN"},
                                                  {"photos", 1},
                                                  {"photosConfirmed", 0},
                                                  {"species", 2},
                                                  {"speciesConfirmed", 0}}}));
    // A filter naming a group that does not exist gives totals of zero, neither an error nor the
    // unfiltered totals.
    auto families = server::home_index::families_summary_value(index, all, FLOOR, none,
                                                           std::set<std::string>{"no such group"});
    ASSERT_TRUE(families);
    EXPECT_EQ((*families)["totalPhotos"], 0);
    EXPECT_EQ((*families)["totalSpecies"], 0);
}

TEST(Aggregations, CardCoversAndDates) {
    auto conn = home_store::migrated_store();
    // Cover scores follow the rating; "b" and "c" tie and go by lr_id.
    for (const auto& [lr_id, rating] :
         std::vector<std::pair<const char*, int>>{{"e", 1}, {"c", 4}, {"a", 2}, {"b", 4}, {"d", 5}})
        bird(conn, add_photo(conn, {{"lr_id", lr_id}, {"rating", rating}}),
             {{"aesthetics_score", 0.0}});
    // Two boxes in one photo give one candidate, with the better box.
    const auto pair = add_photo(conn, {{"lr_id", "f"}, {"rating", 4}});
    // Only the position and the aesthetics score vary, so the cover's x value tells which of the
    // two boxes was chosen.
    auto box = [](double x, double aesthetics) {
        return testing_support::Columns{{"aesthetics_score", aesthetics},
                                        {"bbox_x", x},
                                        {"bbox_y", 0.1},
                                        {"bbox_w", 0.2},
                                        {"bbox_h", 0.2}};
    };
    bird(conn, pair, box(0.1, 0.0));
    bird(conn, pair, box(0.7, 5.0));
    const auto index = index_of(conn);
    auto body = server::home_index::species_cards_value(index, CardScope::from_params({}), FLOOR,
                                                    collections::GearGroupMap{});
    ASSERT_TRUE(body);
    // All detections here use the default candidate, so they gather on a single species card.
    const auto& card = (*body)["cards"][0];
    std::vector<std::string> covers;
    for (const auto& cover : card["covers"])
        covers.push_back(cover["lrId"]);
    // "d" leads with rating 5. "f", "b" and "c" all have rating 4: "f" comes first through its
    // aesthetics score of 5.0, then "b" before "c" although "c" was inserted earlier. The list
    // stops at three, so "c" is left out.
    EXPECT_EQ(covers, (std::vector<std::string>{"d", "f", "b"}));
    // The box with the aesthetics score of 5.0, not the first one added.
    EXPECT_FLOAT_EQ(card["covers"][1]["bbox"]["x"].get<float>(), 0.7f);
    // None of these photos has a capture time; the date is then an empty string.
    EXPECT_EQ(card["lastDate"], "");
    EXPECT_EQ(card["photos"], 6);
    // One more than the photos, because both boxes of "f" count as detections.
    EXPECT_EQ(card["detTotal"], 7);
}

} // namespace aggregations_test

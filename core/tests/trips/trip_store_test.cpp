// The trip store: the list with placed counts and family-aware overlaps, save, delete with
// stages, and the stage link.
#include "core/trips/trip_store.hpp"

#include "core/tests/trips/trips_fixture.hpp"

#include <gtest/gtest.h>

namespace trip_store_test {

using trips_fixture::Store;
using trips_fixture::TripRow;

// The result is dereferenced unchecked, so the text must be a date that exists.
trips::Ymd ymd(const char* iso) {
    return *trips::Ymd::parse_iso(iso);
}

TEST(TripsStore, ListPlacedAndOverlaps) {
    Store store;
    // Positional values follow the member order of TripRow: start, end, place, lat, lon. The
    // stages below name their members instead, to reach parent_id without filling those in
    // between.
    const std::int64_t trip = store.trip({"2025-12-01", "2025-12-21", "Etosha", -19.0, 16.0});
    const std::int64_t stage_a =
        store.trip({.start = "2025-12-02", .end = "2025-12-08", .parent_id = trip});
    // This stage ends on 10 December, the day the next trip starts. One shared day is enough for
    // an overlap, as both end dates are inclusive. The first stage ends on 8 December and stays
    // clear of that trip.
    const std::int64_t stage_b =
        store.trip({.start = "2025-12-05", .end = "2025-12-10", .parent_id = trip});
    const std::int64_t other = store.trip({"2025-12-10", "2025-12-12"});
    const std::int64_t apart = store.trip({"2026-01-01", "2026-01-02"});
    // One photo is placed on the trip and two on its second stage. The trip counts its stages'
    // photos too, 1 + 2 = 3, while the stage reports its own 2.
    store.photo({{"lr_id", "a"}, {"trip_id", trip}});
    store.photo({{"lr_id", "b"}, {"trip_id", stage_b}});
    store.photo({{"lr_id", "c"}, {"trip_id", stage_b}});

    auto listed = trips::list(store.db.conn);
    ASSERT_TRUE(listed) << listed.error().message;
    struct Expected {
        std::int64_t id;
        std::int64_t placed;
        std::vector<std::int64_t> overlaps;
    };
    // Start date order; stages of one trip never overlap each other or their trip, while a
    // stage and another trip sharing a day do.
    const Expected expected[] = {
        {trip, 3, {other}},          {stage_a, 0, {}}, {stage_b, 2, {other}},
        {other, 0, {trip, stage_b}}, {apart, 0, {}},
    };
    // The sizes must agree before the loop, which indexes both sequences with the same i.
    ASSERT_EQ(listed->size(), std::size(expected));
    for (std::size_t i = 0; i < listed->size(); ++i) {
        const trips::Trip& got = (*listed)[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(got.id, expected[i].id);
        EXPECT_EQ(got.placed, expected[i].placed);
        EXPECT_EQ(got.overlaps, expected[i].overlaps);
    }
    EXPECT_EQ((*listed)[2].parent_id, trip);
    EXPECT_EQ((*listed)[0].start, "2025-12-01");
    EXPECT_EQ((*listed)[0].place, "Etosha");
    EXPECT_FLOAT_EQ(static_cast<float>(*(*listed)[0].lat), -19.0f);
}

TEST(TripsStore, SaveCreatesUpdatesAndRefuses) {
    Store store;
    // The values are the place label, latitude, longitude, accuracy in metres, country name,
    // country code and precision. The label and the country name happen to be equal here.
    const trips::ResolvedPlace kenya{
        "Kenya", 0.5, 37.8, 500000, "Kenya", "KE", trips::Precision::country};
    // Without an id a new row is created, and the result carries its id, which set_parent and the
    // update below use. The name is stored without its surrounding spaces.
    auto created = trips::save(store.db.conn, std::nullopt, ymd("2025-12-03"), ymd("2025-12-09"),
                               "  Safari ", kenya);
    ASSERT_TRUE(created) << created.error().message;
    auto listed = trips::list(store.db.conn);
    // Both conditions are checked together, so that front() below has an element to return.
    ASSERT_TRUE(listed && listed->size() == 1);
    EXPECT_EQ(listed->front().name, "Safari");
    EXPECT_EQ(listed->front().country_code, "KE");
    EXPECT_EQ(listed->front().accuracy_m, 500000);

    // An update keeps the parent and clears what is not given.
    const std::int64_t parent = store.trip({"2025-12-01", "2025-12-31"});
    ASSERT_TRUE(trips::set_parent(store.db.conn, *created, parent));
    // A name of blanks counts as no name, and the empty place clears the stored one. Save has no
    // parameter for the parent, so the link must survive an update without being passed in.
    auto updated = trips::save(store.db.conn, *created, ymd("2025-12-04"), ymd("2025-12-05"), "   ",
                               std::nullopt);
    ASSERT_TRUE(updated) << updated.error().message;
    // concat_ws leaves out NULL values, so coalesce writes the word 'null' to keep a cleared
    // column visible in the text.
    EXPECT_EQ(database_test::scalar(store.db.conn,
                                    "SELECT concat_ws('|', parent_id, start_date, "
                                    "coalesce(name, 'null'), coalesce(place, 'null')) FROM trips "
                                    "WHERE id = " +
                                        std::to_string(*created)),
              std::to_string(parent) + "|2025-12-04|null|null");

    // The end lies a week before the start. The refusal comes back as an error value whose message
    // is a fixed code.
    auto backwards = trips::save(store.db.conn, std::nullopt, ymd("2025-12-10"), ymd("2025-12-03"),
                                 std::nullopt, std::nullopt);
    ASSERT_FALSE(backwards);
    EXPECT_EQ(backwards.error().message, "end_before_start");
    // No row has the id 999. An update of a missing trip must fail instead of creating one.
    auto missing = trips::save(store.db.conn, 999, ymd("2025-12-03"), ymd("2025-12-03"),
                               std::nullopt, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, Errc::not_found);
    EXPECT_EQ(missing.error().message, "trip not found");
}

TEST(TripsStore, RemoveTakesTheStages) {
    Store store;
    const std::int64_t trip = store.trip({"2025-12-01", "2025-12-21"});
    store.trip({.start = "2025-12-02", .end = "2025-12-03", .parent_id = trip});
    store.trip({.start = "2025-12-04", .end = "2025-12-05", .parent_id = trip});
    // Has exactly the dates of the removed trip, so it would vanish as well if stages were found
    // by date instead of by their parent.
    const std::int64_t other = store.trip({"2025-12-01", "2025-12-21"});
    auto removed = trips::remove(store.db.conn, trip);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(*removed);
    // The aggregate over the whole table equals a single id, which proves that the trip and both
    // stages are gone.
    EXPECT_EQ(database_test::scalar(store.db.conn, "SELECT string_agg(id, ',') FROM trips"),
              std::to_string(other));
    // Removing a trip that no longer exists is no error: the call succeeds and its value is false.
    auto again = trips::remove(store.db.conn, trip);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
}

TEST(TripsStore, SetParentRules) {
    Store store;
    const std::int64_t trip = store.trip({"2025-12-01", "2025-12-21"});
    const std::int64_t stage =
        store.trip({.start = "2025-12-02", .end = "2025-12-03", .parent_id = trip});
    const std::int64_t inside = store.trip({"2025-12-01", "2025-12-21"});
    // Begins inside the trip but ends on 22 December, one day after it.
    const std::int64_t past_end = store.trip({"2025-12-20", "2025-12-22"});
    struct Case {
        const char* name;
        std::int64_t id;
        std::optional<std::int64_t> parent;
        std::optional<trips::TripError> refused;
    };
    // All cases share one store. Those that succeed change it, so they come after the refusals.
    // The first case would also break the date rule, since its stage has just two days, yet it
    // expects unknown_trip: the parent is checked before the dates. A stage cannot be a parent,
    // which keeps the nesting one level deep. An empty parent removes the link.
    const Case cases[] = {
        {"parent is a stage", inside, stage, trips::TripError::unknown_trip},
        {"parent missing", inside, 999, trips::TripError::unknown_trip},
        {"parent is itself", trip, trip, trips::TripError::unknown_trip},
        {"stage missing", 999, trip, trips::TripError::unknown_trip},
        {"dates past the end", past_end, trip, trips::TripError::stage_outside_trip},
        {"same dates", inside, trip, std::nullopt},
        {"unlink", stage, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto linked = trips::set_parent(store.db.conn, c.id, c.parent);
        if (c.refused) {
            ASSERT_FALSE(linked);
            EXPECT_EQ(linked.error(), *c.refused);
        } else {
            EXPECT_TRUE(linked);
        }
    }
    // Reads both links back from the table. The unlinked stage has NULL as its parent, which
    // concat_ws would drop, so coalesce turns it into 0.
    EXPECT_EQ(database_test::scalar(store.db.conn, "SELECT concat_ws(',', (SELECT parent_id FROM "
                                                   "trips WHERE id = " +
                                                       std::to_string(inside) +
                                                       "), (SELECT coalesce(parent_id, 0) FROM "
                                                       "trips WHERE id = " +
                                                       std::to_string(stage) + "))"),
              std::to_string(trip) + ",0");
}

} // namespace trip_store_test

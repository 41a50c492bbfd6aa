// Placement of photos on trips: the winner, what a placement writes, the give-back, the scopes.
#include "core/trips/placement.hpp"

#include "core/tests/trips/trips_fixture.hpp"
#include "core/trips/sql_list.hpp"
#include "core/trips/ymd.hpp"

#include <gtest/gtest.h>

namespace placement_test {

using trips_fixture::Store;
using trips_fixture::TripRow;

// Runs the placement of photos on trips against a test database and checks the rows it leaves.
// Trips and photos go in as rows, trips::apply returns the keys of the photos it changed, and the
// columns are then read back as text. A placement copies the trip's position to the photo and
// saves the photo's earlier place in the pre_trip columns, from which it returns when no trip
// covers the photo any more. Stores are not shared between tests, but inside a test the runs build
// on each other. An error from apply becomes a test failure and an empty list here.
std::vector<std::string> apply_ok(Store& store, const trips::ApplyScope& scope,
                                  const std::vector<trips::TripLabel>& labels = {}) {
    auto changed = trips::apply(store.db.conn, scope, labels);
    EXPECT_TRUE(changed) << changed.error().message;
    return changed ? *changed : std::vector<std::string>{};
}

TEST(TripsSqlList, Literals) {
    // NULL keeps an IN list valid SQL when there are no values, and a comparison with it matches
    // no row.
    EXPECT_EQ(trips::sql_list({}), "NULL");
    // A quote inside a value is doubled, so it cannot end the literal early.
    EXPECT_EQ(trips::sql_list({"a'b", "c"}), "'a''b','c'");
    EXPECT_EQ(trips::sql_list({"x"}), "'x'");
}

TEST(TripsPlacement, WinnerAmongCoveringTrips) {
    Store store;
    // Gives a trip a position, without which it places nothing.
    const auto pt = [](TripRow t) {
        t.lat = 10.0;
        t.lon = 20.0;
        return t;
    };
    const std::int64_t long_trip = store.trip(pt({"2025-12-01", "2025-12-31"}));
    // Needs the id of long_trip as its parent, so the parent has to be stored first.
    const std::int64_t stage =
        store.trip(pt({.start = "2025-12-10", .end = "2025-12-20", .parent_id = long_trip}));
    // Three days against the eleven of the stage, and both cover 13 December. The stage still
    // wins, so being a stage counts before length.
    const std::int64_t short_trip = store.trip(pt({"2025-12-12", "2025-12-14"}));
    const std::int64_t wide = store.trip(pt({"2026-01-01", "2026-01-10"}));
    // Three days inside the ten of the wide trip, so it wins on 4 January.
    const std::int64_t narrow = store.trip(pt({"2026-01-03", "2026-01-05"}));
    const std::int64_t older = store.trip(pt({"2026-02-01", "2026-02-03"}));
    // As long as the one before it, three days each, and both cover 2 February. This one is stored
    // later and also starts later.
    const std::int64_t newer = store.trip(pt({"2026-02-02", "2026-02-04"}));
    (void)older;
    store.trip({"2026-03-01", "2026-03-01"}); // dates only: places nothing
    // Nine days, yet it gets the photo of 1 March, because the shorter trip on that date has no
    // position.
    const std::int64_t placed_week = store.trip(pt({"2026-03-01", "2026-03-09"}));
    (void)short_trip;
    struct Case {
        const char* lr_id;
        std::optional<std::string> captured;
        testing_support::Columns extra;
        std::string expected_trip;
    };
    // The photos with their own GPS or a hand-set place fall on 4 January, inside two trips, so
    // their NULL comes from the photo and not from a lack of trips.
    const Case cases[] = {
        {"stage-beats-shorter-trip", "2025-12-13 09:00:00", {}, std::to_string(stage)},
        {"parent-outside-stage", "2025-12-05 09:00:00", {}, std::to_string(long_trip)},
        {"shortest-wins", "2026-01-04 23:59:00", {}, std::to_string(narrow)},
        {"newest-on-equal-span", "2026-02-02 12:00:00", {}, std::to_string(newer)},
        {"trip-without-point-skipped", "2026-03-01 08:00:00", {}, std::to_string(placed_week)},
        {"no-covering-trip", "2027-01-01 08:00:00", {}, "NULL"},
        {"own-gps-never-placed", "2026-01-04 10:00:00", {{"lat", 1.5}, {"lon", 2.5}}, "NULL"},
        {"hand-set-never-placed", "2026-01-04 10:00:00", {{"location_manual", true}}, "NULL"},
        {"no-capture-date", std::nullopt, {}, "NULL"},
    };
    for (const Case& c : cases) {
        testing_support::Columns columns = c.extra;
        columns.emplace_back("lr_id", c.lr_id);
        // An empty optional stores NULL, which gives the photo without a capture date.
        columns.emplace_back("captured_at", c.captured);
        store.photo(columns);
    }
    (void)wide;
    // One run over all photos together: each has to find its own winner while the others are being
    // placed.
    apply_ok(store, trips::ApplyAll{});
    for (const Case& c : cases)
        EXPECT_EQ(store.column(c.lr_id, "trip_id"), c.expected_trip) << c.lr_id;
}

// Follows one photo through placement, a run with nothing to do, repairs, a move to another trip
// and the return of its first place. The steps depend on each other and cannot be reordered.
TEST(TripsPlacement, PlaceMoveAndGiveBack) {
    Store store;
    const std::int64_t image = store.photo({{"lr_id", "p"},
                                            {"captured_at", "2025-12-05 10:00:00"},
                                            {"location", "Camargue"},
                                            {"country", "France"},
                                            {"country_code", "FR"},
                                            {"geo_city", "Arles"}});
    // Candidates present before the first placement, so that the check further down can show them
    // cleared.
    const std::int64_t det =
        testing_support::add_detection(store.db.conn, image, {{"candidates_geo", "[{\"x\":1}]"}});
    const std::int64_t etosha =
        store.trip({"2025-12-01", "2025-12-21", "Etosha", -19.0, 16.0, 25000, "Namibia", "NA"});
    // The photo is named by the look-up at the trip's position, not by its typed place.
    const std::vector<trips::TripLabel> labels = {{etosha, "Okaukuejo, Namibia"}};
    EXPECT_EQ(apply_ok(store, trips::ApplyAll{}, labels), std::vector<std::string>{"p"});
    // The typed place moves to the pre_trip columns and location becomes NULL, while geo_city
    // takes the label. location_manual turns true although nobody set the place by hand, so that
    // flag alone does not tell a placed photo from a hand-set one; trip_id does.
    const std::pair<const char*, std::string> placed[] = {
        {"trip_id", std::to_string(etosha)},
        {"lat", "-19.0"},
        {"lon", "16.0"},
        {"location_accuracy_m", "25000"},
        {"location", "NULL"},
        {"country", "Namibia"},
        {"country_code", "NA"},
        {"location_manual", "true"},
        {"geo_city", "Okaukuejo, Namibia"},
        {"pre_trip_location", "Camargue"},
        {"pre_trip_country", "France"},
        {"pre_trip_country_code", "FR"},
    };
    for (const auto& [col, value] : placed)
        EXPECT_EQ(store.column("p", col), value) << col;
    EXPECT_EQ(
        database_test::scalar(store.db.conn, "SELECT candidates_geo FROM detections WHERE id = " +
                                                 std::to_string(det)),
        "NULL");

    // Nothing differs: nothing is written or reported, also when no label is at hand.
    (void)store.db.conn.exec("UPDATE detections SET candidates_geo = '[]'");
    // The list '[]' written just before serves as a marker: a placement would reset it to NULL, so
    // finding it intact afterwards shows that the detection was not touched.
    EXPECT_TRUE(apply_ok(store, trips::ApplyAll{}, labels).empty());
    // A missing label must not count as a difference, or each run without labels would report the
    // photo again.
    EXPECT_TRUE(apply_ok(store, trips::ApplyAll{}).empty());
    EXPECT_EQ(database_test::scalar(store.db.conn, "SELECT candidates_geo FROM detections"), "[]");

    // Placed earlier with the typed place, or a label looked up anew: written at the next run.
    for (const char* change : {"UPDATE images SET location = 'Etosha'",
                               "UPDATE images SET geo_city = 'Etosha, Namibia'"}) {
        // Each change is made alone and has to be enough to get the photo rewritten.
        ASSERT_TRUE(store.db.conn.exec(change));
        EXPECT_EQ(apply_ok(store, trips::ApplyAll{}, labels), std::vector<std::string>{"p"})
            << change;
        EXPECT_EQ(store.column("p", "location"), "NULL") << change;
        EXPECT_EQ(store.column("p", "geo_city"), "Okaukuejo, Namibia") << change;
        // The saved place must survive the repair. Saving again at this point would store
        // 'Etosha', the placed name, over the photo's own.
        EXPECT_EQ(store.column("p", "pre_trip_location"), "Camargue") << change;
    }
    (void)store.db.conn.exec("UPDATE detections SET candidates_geo = '[]'");

    // A shorter trip whose place is its country: the photo moves, the first place stays saved.
    const std::int64_t namibia =
        store.trip({"2025-12-04", "2025-12-06", "Namibia", -22.0, 17.0, 500000, "Namibia", "NA"});
    // Three days beat twenty-one, so the photo moves even though no label is passed.
    EXPECT_EQ(apply_ok(store, trips::ApplyAll{}), std::vector<std::string>{"p"});
    EXPECT_EQ(store.column("p", "trip_id"), std::to_string(namibia));
    EXPECT_EQ(store.column("p", "location"), "NULL");
    // Only the first placement saves. Here location was already NULL, and saving it again would
    // lose "Camargue".
    EXPECT_EQ(store.column("p", "pre_trip_location"), "Camargue");

    // No trip left: the place from before the first placement comes back.
    ASSERT_TRUE(store.db.conn.exec("DELETE FROM trips"));
    EXPECT_EQ(apply_ok(store, trips::ApplyAll{}), std::vector<std::string>{"p"});
    // The position and its accuracy go back to NULL, as the photo had none, and location_manual to
    // false. The saved columns are emptied too, so a later placement starts afresh.
    const std::pair<const char*, std::string> given_back[] = {
        {"trip_id", "NULL"},
        {"lat", "NULL"},
        {"lon", "NULL"},
        {"location_accuracy_m", "NULL"},
        {"location", "Camargue"},
        {"country", "France"},
        {"country_code", "FR"},
        {"location_manual", "false"},
        {"pre_trip_location", "NULL"},
        {"pre_trip_country", "NULL"},
        {"pre_trip_country_code", "NULL"},
    };
    for (const auto& [col, value] : given_back)
        EXPECT_EQ(store.column("p", col), value) << col;
    // Nothing placed and no trips: the run ends before any work.
    EXPECT_TRUE(apply_ok(store, trips::ApplyAll{}).empty());
}

TEST(TripsPlacement, ScopesLimitTheRun) {
    struct Case {
        const char* name;
        trips::ApplyScope scope;
        std::vector<std::string> expected;
    };
    // An unknown key such as "ghost" is passed over without an error, and an empty list means no
    // photos, not all of them. The key with a quote has to survive being put into a query. The 0
    // in the last case is replaced below by a real id.
    const Case cases[] = {
        {"all", trips::ApplyAll{}, {"a", "b'q", "c"}},
        {"one photo", trips::ApplyPhoto{"b'q"}, {"b'q"}},
        {"listed photos", trips::ApplyPhotos{{"a", "c", "ghost"}}, {"a", "c"}},
        {"no photos", trips::ApplyPhotos{{}}, {}},
        {"newer than the first", trips::ApplyNewerThan{0}, {"b'q", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, since photos placed by one scope would no longer count as
        // changed in the next.
        Store store;
        const std::int64_t first =
            store.photo({{"lr_id", "a"}, {"captured_at", "2025-06-01 10:00:00"}});
        store.photo({{"lr_id", "b'q"}, {"captured_at", "2025-06-02 10:00:00"}});
        store.photo({{"lr_id", "c"}, {"captured_at", "2025-06-03 10:00:00"}});
        store.trip({"2025-06-01", "2025-06-30", "Somewhere", 5.0, 6.0});
        // The cases are const and the id is known only after the insert, so a copy is filled in.
        // The bound is exclusive: the first photo itself is not in the expected list.
        trips::ApplyScope scope = c.scope;
        if (auto* newer = std::get_if<trips::ApplyNewerThan>(&scope)) newer->after = first;
        EXPECT_EQ(apply_ok(store, scope), c.expected);
    }
}

TEST(TripsPlacement, ManyListedPhotosAreBoundInSlices) {
    Store store;
    // Creates p0 to p1200, all captured on a day inside the trip.
    ASSERT_TRUE(store.db.conn.exec(
        "INSERT INTO images (lr_id, captured_at) SELECT 'p' || i, TIMESTAMP '2025-06-02 10:00:00' "
        "FROM range(1201) t(i)"));
    store.trip({"2025-06-01", "2025-06-30", "Somewhere", 5.0, 6.0});
    std::vector<std::string> listed;
    // Takes the even numbers from 0 to 1200, which are 601 keys.
    for (int i = 0; i < 1201; i += 2)
        listed.push_back("p" + std::to_string(i));
    // The repeat stands at the far end of the list from its first mention, so counting it once
    // cannot rest on the two being neighbours.
    listed.push_back("p0"); // a key given twice counts once
    EXPECT_EQ(apply_ok(store, trips::ApplyPhotos{listed}).size(), 601u);
    // Counts the rows themselves: the 600 photos that were not listed must stay unplaced although
    // the trip covers them.
    EXPECT_EQ(database_test::scalar(store.db.conn,
                                    "SELECT count(*) FROM images WHERE trip_id IS NOT NULL"),
              "601");
}

// One run has two things to do, give one photo back and place another. When the second fails, the
// first has to be undone as well.
TEST(TripsPlacement, FailedWriteLeavesEveryPhotoAsItWas) {
    Store store;
    store.photo({{"lr_id", "given-back"},
                 {"captured_at", "2025-12-05 10:00:00"},
                 {"location", "Camargue"}});
    store.photo({{"lr_id", "to-place"}, {"captured_at", "2026-01-05 10:00:00"}});
    // The id is kept because the photo goes on carrying it after the trip is deleted, until a run
    // succeeds.
    const std::int64_t first = store.trip({"2025-12-01", "2025-12-21", "Etosha", -19.0, 16.0});
    ASSERT_EQ(apply_ok(store, trips::ApplyAll{}), std::vector<std::string>{"given-back"});
    ASSERT_TRUE(store.db.conn.exec("DELETE FROM trips"));
    // Covers 5 January but not 5 December, so the next run has to release one photo and place the
    // other.
    store.trip({"2026-01-01", "2026-01-10", "Sossusvlei", -24.7, 15.3});
    // The placement statement fails after the give-back ran: the trip's uncertainty no longer
    // fits the photo's INTEGER column.
    auto widened = store.db.conn.exec("ALTER TABLE trips ALTER COLUMN accuracy_m TYPE BIGINT; "
                                      "UPDATE trips SET accuracy_m = 10000000000");
    ASSERT_TRUE(widened) << widened.error().message;
    // An INTEGER ends at 2147483647, so writing 10000000000 to the photo fails inside apply.
    auto failed = trips::apply(store.db.conn, trips::ApplyAll{});
    ASSERT_FALSE(failed);
    // Ties the failure to the value that does not fit; some other error would make the checks
    // below prove nothing.
    EXPECT_NE(failed.error().message.find("Conversion Error"), std::string::npos);
    // Still the id of the deleted trip, with the place still in the saved column: exactly the
    // state before the failed run.
    EXPECT_EQ(store.column("given-back", "trip_id"), std::to_string(first));
    EXPECT_EQ(store.column("given-back", "location"), "NULL");
    EXPECT_EQ(store.column("given-back", "pre_trip_location"), "Camargue");
    EXPECT_EQ(store.column("to-place", "trip_id"), "NULL");
    EXPECT_EQ(store.column("to-place", "lat"), "NULL");
}

TEST(TripsPlacement, NoTripsAndNothingPlacedCreatesNoTables) {
    Store store;
    store.photo({{"lr_id", "p"}, {"captured_at", "2025-12-05 10:00:00"}});
    // A table of that name left from elsewhere survives a run that does no work.
    ASSERT_TRUE(store.db.conn.exec("CREATE TEMP TABLE trip_want (marker INTEGER)"));
    // With no trips and no placed photo the run must return before it sets up working tables, or
    // it would meet this one.
    EXPECT_TRUE(apply_ok(store, trips::ApplyAll{}).empty());
    // The query succeeds only if the table still exists, and 0 shows that no row was added.
    EXPECT_EQ(database_test::scalar(store.db.conn, "SELECT count(*) FROM trip_want"), "0");
}

// Counts photos a trip over these dates could take: the free one and the one already placed. Own
// GPS, a hand-set place and a date past the end leave the others out, which gives 2.
TEST(TripsPlacement, EligibleCount) {
    Store store;
    store.photo({{"lr_id", "free"}, {"captured_at", "2025-12-05 10:00:00"}});
    // No trip 42 exists here; the photo counts as placed by its trip_id alone.
    store.photo({{"lr_id", "placed"}, {"captured_at", "2025-12-06 10:00:00"}, {"trip_id", 42}});
    store.photo(
        {{"lr_id", "gps"}, {"captured_at", "2025-12-06 10:00:00"}, {"lat", 1.0}, {"lon", 2.0}});
    store.photo(
        {{"lr_id", "hand"}, {"captured_at", "2025-12-06 10:00:00"}, {"location_manual", true}});
    store.photo({{"lr_id", "later"}, {"captured_at", "2025-12-08 10:00:00"}});
    const auto day = [](const char* iso) { return *trips::Ymd::parse_iso(iso); };
    EXPECT_EQ(trips::eligible_in(store.db.conn, day("2025-12-05"), day("2025-12-07")), 2);
    // Without the tables there is no value at all, which a caller can tell from a count of 0.
    auto bare = database_test::open_memory_db();
    EXPECT_FALSE(trips::eligible_in(bare.conn, day("2025-12-05"), day("2025-12-07")));
}

TEST(TripsPlacement, FailureIsTheDatabaseError) {
    auto db = database_test::open_memory_db(); // no schema
    // The tables are missing, so the run has to hand back the database error and not report an
    // empty list of changes.
    auto changed = trips::apply(db.conn, trips::ApplyAll{});
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, Errc::database);
}

} // namespace placement_test

// The insect catch-up and re-gating: misnamed insect zones, the release of held-back boxes,
// the tracking and its progress object.
#include "desktop/models/insect_catchup.hpp"
#include "desktop/models/regate.hpp"

#include "desktop/server/routes.hpp"
#include "desktop/tests/models/backlog/backlog_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace insect_regate_test {

using testing_support::Columns;

/// A candidate list whose first entry has this class and family ("" leaves the key out).
std::string first_named(const std::string& cls, const std::string& family = "") {
    // The second entry is an insect whatever the arguments, so a box counts as misnamed only when
    // the first entry alone is judged. A check that accepted an insect anywhere in the list would
    // miss the bird cases below.
    nlohmann::json taxonomy = nlohmann::json::object();
    if (!cls.empty()) taxonomy["class"] = cls;
    if (!family.empty()) taxonomy["family"] = family;
    return nlohmann::json::array({{{"label", "x"}, {"taxonomy", taxonomy}},
                                  {{"label", "y"}, {"taxonomy", {{"class", "Insecta"}}}}})
        .dump();
}

/// A photo whose thumbnail file exists.
std::int64_t readable_photo(const ingest_fixture::Store& store, const std::filesystem::path& dir,
                            const std::string& lr_id) {
    // These four bytes are no decodable image. The tests need the thumbnail path to exist on disk,
    // because boxes of a photo without its file are not tracked.
    const auto file = dir / (lr_id + ".jpg");
    testing_support::write_file(file, "jpeg");
    auto guard = store.app().db.writer.lock();
    return testing_support::add_photo(guard.conn(),
                                      {{"lr_id", lr_id}, {"thumbnail_path", file.string()}});
}

// One database with the routes built on its state, so a change made through `store` or `track`
// shows in the next `status`. `router` is initialised from `store.state()` and therefore has to
// stay declared after `store`.
struct Regate {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    server::Router router = server::build_router(store.state());

    // Hands back the raw body, so the tests compare the exact JSON text, key order included, and
    // can tell the literal `null` from an object.
    std::string status() {
        auto r = server_tests::call(router, "GET", "/analysis/regate");
        EXPECT_EQ(r.status, 200);
        return r.body;
    }
    void dismiss() {
        server::Headers headers{{"authorization", server_tests::bearer()}};
        auto r = server_tests::call(router, "POST", "/analysis/regate/dismiss", headers, "");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, R"({"ok":true})");
    }
    // Returns how many boxes were newly added, not how many were passed: {a, b} gives 2, and {b}
    // afterwards gives 0. The writer lock is held for the whole call, as `track_regate` works on
    // the guarded connection.
    std::uint64_t track(const std::vector<std::int64_t>& ids) {
        auto guard = store.app().db.writer.lock();
        return server::track_regate(store.state(), guard.conn(), ids, "insect");
    }
};

// Each case becomes one box on the same photo, and the ids that should be selected are collected
// as the boxes are stored. That photo has a stored path but no file, so the selection does not
// depend on a readable thumbnail.
TEST(MisnamedInsectZones, SelectsInsectBoxesNamedOutsideTheInsects) {
    ingest_fixture::Store store;
    const auto image = backlog_fixture::photo(store, "p");
    struct Case {
        const char* name;
        Columns box;
        bool selected;
    };
    // The geo list decides when it has entries, otherwise the plain candidates do. A first entry
    // without a class is left alone, as are boxes a person has settled (manual, validated,
    // rejected). Among arachnids only the family separates Halacaridae, which is sent back, from a
    // spider, which is not.
    const Case cases[] = {
        {"bird first in the geo list",
         {{"candidates_geo", first_named("Aves")}, {"candidates", first_named("Insecta")}},
         true},
        {"geo list empty: plain candidates decide",
         {{"candidates_geo", "[]"}, {"candidates", first_named("Aves")}},
         true},
        {"geo list empty, plain insect",
         {{"candidates_geo", "[]"}, {"candidates", first_named("Insecta")}},
         false},
        {"mammal", {{"candidates", first_named("MAMMALIA")}}, true},
        {"reptile", {{"candidates", first_named("Squamata")}}, true},
        {"other class", {{"candidates", first_named("Actinopterygii")}}, true},
        {"halacaridae is aquatic", {{"candidates", first_named("Arachnida", "Halacaridae")}}, true},
        {"spider", {{"candidates", first_named("Arachnida", "Araneidae")}}, false},
        {"no class: the detector's insect label", {{"candidates", first_named("")}}, false},
        {"candidates 'null'", {{"candidates", "null"}}, false},
        {"no candidates", {{"candidates", "[]"}}, false},
        {"manual", {{"candidates", first_named("Aves")}, {"manual", true}}, false},
        {"validated species",
         {{"candidates", first_named("Aves")}, {"validated_species", "Parus major"}},
         false},
        {"rejected", {{"candidates", first_named("Aves")}, {"state", "rejected"}}, false},
        {"below the floor", {{"candidates", first_named("Aves")}, {"rtdetr_confidence", 0.2}}, false},
        {"no confidence",
         {{"candidates", first_named("Aves")}, {"rtdetr_confidence", std::nullopt}},
         true},
    };
    std::vector<std::int64_t> expected;
    for (const auto& c : cases) {
        Columns box = c.box;
        // Capitalised here while the other tests store "insect": the detector's class has to match
        // whatever its case, just as "MAMMALIA" does among the candidates.
        box.emplace_back("animal_class", "Insect");
        const auto id = backlog_fixture::box(store, image, box);
        if (c.selected) expected.push_back(id);
    }
    // The detector called it a bird: never selected here.
    backlog_fixture::box(store, image, {{"animal_class", "bird"}, {"candidates", first_named("Aves")}});

    auto guard = store.app().db.writer.lock();
    // With a floor of 0.5 the box at 0.2 drops out, while the one with no confidence stays in: a
    // missing value is not treated as zero. The comparison below also fixes the order, which is
    // the order of insertion.
    auto ids = server::misnamed_insect_zones(guard.conn(), 0.5f);
    ASSERT_TRUE(ids) << ids.error().message;
    EXPECT_EQ(*ids, expected);
}

// The first call does three things: it lifts the gate from the held-back boxes, empties the
// misnamed zone so that it is identified again, and tracks all three. The second call shows which
// of these can happen again.
TEST(InsectCatchup, ReleasesTracksAndSendsMisnamedZonesBackOnce) {
    Regate r;
    const auto image = readable_photo(r.store, r.dir.path(), "bug");
    const auto held_a =
        backlog_fixture::box(r.store, image, {{"candidates", "[]"}, {"insect_gated", true}});
    const auto held_b =
        backlog_fixture::box(r.store, image, {{"candidates", "[]"}, {"insect_gated", true}});
    // The two attempts, the breed and the geo list are there to be wiped. Without them the reset
    // checked further down would pass on columns that had never been filled.
    const auto misnamed = backlog_fixture::box(
        r.store, image,
        {{"animal_class", "insect"},
         {"candidates", first_named("Aves")},
         {"candidates_geo", first_named("Aves")},
         {"bioclip_attempts", 2},
         {"breed", "x"}});
    {
        // The inner block drops the writer lock before the catch-up runs on the same store. The
        // count is 2 because the misnamed zone was never gated.
        auto guard = r.store.app().db.writer.lock();
        EXPECT_EQ(server::count_insect_gated(guard.conn(), 0.5f), 2u);
    }

    testing::internal::CaptureStderr();
    // The result counts released boxes only. The misnamed zone appears in the log line and in the
    // tracked ids, but not in this 2.
    EXPECT_EQ(server::free_gated_and_track(r.store.state()), 2u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[insectes] 1 zone(s) « insecte » nommee(s) hors des insectes "
                       "renvoyee(s) a l'identification"),
              std::string::npos)
        << err;
    EXPECT_EQ(r.store.count("SELECT COUNT(*) FROM detections WHERE insect_gated"), 0);
    // Back to the state of a box never identified: the candidates become an empty list rather than
    // NULL, the geo list and breed go, and the attempts return from 2 to 0. Left at 2, one more
    // failure would reach the 3 at which a box counts as given up.
    EXPECT_EQ(r.store.count("SELECT COUNT(*) FROM detections WHERE id = ? AND candidates = '[]' "
                            "AND candidates_geo IS NULL AND bioclip_attempts = 0 AND breed IS NULL",
                            {misnamed}),
              1);
    // This stored setting is what limits the sending back to once per database, so it has to
    // outlive the call.
    EXPECT_EQ(r.store.count("SELECT COUNT(*) FROM settings WHERE key = 'insect_reid_done' AND "
                            "value = '1'"),
              1);
    EXPECT_EQ(server::tracked_ids(r.store.state()),
              (std::vector<std::int64_t>{held_a, held_b, misnamed}));

    // Again: nothing held back, and the zones are sent back only once per database.
    const auto later = backlog_fixture::box(
        r.store, image, {{"animal_class", "insect"}, {"candidates", first_named("Aves")}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(server::free_gated_and_track(r.store.state()), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[insectes]"), std::string::npos);
    // `later` is as misnamed as the first zone but arrives after the setting was written, so it
    // keeps its candidates.
    EXPECT_EQ(r.store.count("SELECT COUNT(*) FROM detections WHERE id = ? AND candidates <> '[]'",
                            {later}),
              1);
    // Still the three boxes of the first run: `later` was not added, and a run that releases
    // nothing does not clear the list.
    EXPECT_EQ(server::tracked_ids(r.store.state())->size(), 3u);
}

TEST(InsectCatchup, NothingHeldBackStillSendsMisnamedZonesBack) {
    Regate r;
    const auto image = readable_photo(r.store, r.dir.path(), "bug");
    backlog_fixture::box(r.store, image,
                         {{"animal_class", "insect"}, {"candidates", first_named("Mammalia")}});
    testing::internal::CaptureStderr();
    // A result of 0 does not mean there was nothing to do: the misnamed zone is still emptied and
    // tracked, as the next check shows. Returning early when no box is gated would break this.
    EXPECT_EQ(server::free_gated_and_track(r.store.state()), 0u);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(server::tracked_ids(r.store.state())->size(), 1u);
}

TEST(RegateStatus, FollowsTheTrackedBoxesUntilTheyAreNamed) {
    Regate r;
    EXPECT_EQ(r.status(), "null") << "nothing was ever tracked";

    // Two photos with one box each, so that the photo counts and the box counts can move
    // separately from the unreadable count.
    const auto image = readable_photo(r.store, r.dir.path(), "bug");
    const auto other = readable_photo(r.store, r.dir.path(), "moth");
    const auto a = backlog_fixture::box(r.store, image, {{"candidates", "[]"}});
    const auto b = backlog_fixture::box(r.store, other, {{"candidates", "[]"}});
    EXPECT_EQ(r.track({a, b}), 2u);
    EXPECT_EQ(r.track({b}), 0u) << "the same box counts once";
    EXPECT_EQ(r.status(), R"({"active":true,"done":0,"families":["insect"],"kinds":["insect"],)"
                          R"("photosRemaining":2,"remaining":2,"total":2,"unreadablePhotos":0})");

    // A box that gave up leaves the list, counts as done and marks its photo unreadable.
    r.store.sql("UPDATE detections SET bioclip_attempts = 3 WHERE id = ?", {b});
    // The box at three attempts moves from remaining to done, so 1 + 1 still makes the total of 2.
    // Its photo moves from `photosRemaining` to `unreadablePhotos`.
    EXPECT_EQ(r.status(), R"({"active":true,"done":1,"families":["insect"],"kinds":["insect"],)"
                          R"("photosRemaining":1,"remaining":1,"total":2,"unreadablePhotos":1})");
    EXPECT_EQ(server::tracked_ids(r.store.state()), (std::vector<std::int64_t>{a}));
    // Dismissing during a run resets the unreadable count only. The object is still there
    // afterwards because `a` is still followed.
    r.dismiss();
    EXPECT_NE(r.status().find(R"("unreadablePhotos":0)"), std::string::npos);

    // Once named, the run stays visible as finished.
    r.store.sql("UPDATE detections SET candidates = ? WHERE id = ?",
                {testing_support::sample_candidates(10), a});
    // The 2 done are one box that was named and one that gave up, so done means no longer waiting,
    // not identified.
    EXPECT_EQ(r.status(), R"({"active":false,"done":2,"families":["insect"],"kinds":["insect"],)"
                          R"("photosRemaining":0,"remaining":0,"total":2,"unreadablePhotos":0})");
}

TEST(RegateStatus, PhotoWithoutThumbnailFileIsNotFollowed) {
    Regate r;
    const auto gone = backlog_fixture::photo(r.store, "gone"); // path stored, file missing
    const auto box = backlog_fixture::box(r.store, gone, {{"candidates", "[]"}});
    EXPECT_EQ(r.track({box}), 0u);
    // No list at all, which is different from an empty one: a call that accepts no box must not
    // start a run.
    EXPECT_EQ(server::tracked_ids(r.store.state()), std::nullopt);
    // The unreadable photo alone is enough to produce an object, inactive and with a total of 0,
    // so the loss is reported even though nothing is followed.
    EXPECT_EQ(r.status(), R"({"active":false,"done":0,"families":["insect"],"kinds":["insect"],)"
                          R"("photosRemaining":0,"remaining":0,"total":0,"unreadablePhotos":1})");
    // With no run behind it, the unreadable count was all that kept the object, so dismissing it
    // brings the status back to `null`.
    r.dismiss();
    EXPECT_EQ(r.status(), "null");
}

TEST(InsectRegateRemaining, CountsExistingBoxesWithoutCandidates) {
    ingest_fixture::Store store;
    const auto image = backlog_fixture::photo(store, "p");
    const auto waiting = backlog_fixture::box(store, image, {{"candidates", "[]"}});
    // NULL candidates count as unnamed just like the empty list, which is why the result below is
    // 2: `waiting` and `empty`.
    const auto empty = backlog_fixture::box(store, image, {{"candidates", std::nullopt}});
    const auto named =
        backlog_fixture::box(store, image, {{"candidates", testing_support::sample_candidates(1)}});
    const auto deleted = backlog_fixture::box(store, image, {{"candidates", "[]"}});
    // The id stays in the tracked list while its row is gone. Counting list entries instead of
    // existing rows would leave a box that can never be finished.
    store.sql("DELETE FROM detections WHERE id = ?", {deleted});
    auto guard = store.app().db.writer.lock();
    const std::vector<std::int64_t> tracked{waiting, empty, named, deleted};
    EXPECT_EQ(server::insect_regate_remaining(guard.conn(), tracked), 2u);
    // An empty list is valid input and counts 0; it must not be read as "no filter", which would
    // give 2 here.
    EXPECT_EQ(server::insect_regate_remaining(guard.conn(), {}), 0u);
}

TEST(CountInsectGated, CountsHeldBackBoxesAtOrAboveTheFloor) {
    ingest_fixture::Store store;
    const auto image = backlog_fixture::photo(store, "p");
    backlog_fixture::box(store, image, {{"insect_gated", true}});
    backlog_fixture::box(store, image, {{"insect_gated", true}, {"rtdetr_confidence", std::nullopt}});
    backlog_fixture::box(store, image, {{"insect_gated", true}, {"rtdetr_confidence", 0.1}});
    backlog_fixture::box(store, image, {{"insect_gated", std::nullopt}});
    auto guard = store.app().db.writer.lock();
    // Counted are the first box and the one without a confidence. The box at 0.1 is below the
    // floor, and a NULL gate means not held back.
    EXPECT_EQ(server::count_insect_gated(guard.conn(), 0.5f), 2u);
}

} // namespace insect_regate_test

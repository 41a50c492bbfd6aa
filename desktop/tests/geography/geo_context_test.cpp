// Context verdicts of photos without a place: which detections receive one, and when nothing
// runs.
#include "desktop/geography/geo_context.hpp"

#include "desktop/tests/geography/geo_state_fixture.hpp"

namespace geo_context_test {

using geo_state_fixture::GeoState;
using geo_state_fixture::Taxonomy;

// Two confident birds anchor a region; the third bird's second candidate lives there.
const char* const kAnchorMu =
    R"([{"catalogId":5000,"confidence":0.95,"label":"Mu borealis","cosineSimilarity":0.08342755},{"catalogId":777777,"confidence":0.05,"cosineSimilarity":0.0}])";
// Like the one above, a clear result: 0.95 for the first candidate against 0.05 for the second.
// That is what makes these two birds usable as anchors.
const char* const kAnchorAlpha =
    R"([{"catalogId":4001,"confidence":0.95,"label":"Alpha one","cosineSimilarity":0.08342755},{"catalogId":777777,"confidence":0.05,"cosineSimilarity":0.0}])";
// A close result, 0.55 against 0.45, which leaves room for the other birds of the photo to tip it
// towards the second candidate.
const char* const kThird =
    R"([{"catalogId":5010,"confidence":0.55,"label":"Nu longinqua"},{"catalogId":5011,"confidence":0.45,"commonName":"Neighbour"}])";

// The row ids of a stored photo and of its third bird, the detection whose verdict the tests read.
struct Photo {
    std::int64_t image = 0;
    std::int64_t third = 0;
};

// Stores a photo with the two anchors and one open bird. The columns in third apply to the open
// bird alone, so a case can change one property of it while the anchors stay usable.
Photo three_birds(GeoState& geo, testing_support::Columns photo, testing_support::Columns third) {
    const std::int64_t image = geo.photo(photo);
    // The boxes are 0.1 wide and high and start at 0.0, 0.2 and 0.5 on both axes, so they do not
    // overlap.
    auto box = [](double x) {
        return testing_support::Columns{
            {"animal_class", "bird"}, {"bbox_x", x},   {"bbox_y", x},
            {"bbox_w", 0.1},          {"bbox_h", 0.1}, {"state", "to_review"}};
    };
    // Lays extra columns over a copy: a column already there gets the new value, any other is
    // appended. With "state" given as "rejected", the default "to_review" is replaced and no
    // column is named twice.
    auto with = [&](testing_support::Columns columns, const testing_support::Columns& extra) {
        for (const auto& column : extra) {
            auto same = std::find_if(columns.begin(), columns.end(),
                                     [&](const auto& c) { return c.first == column.first; });
            if (same != columns.end())
                same->second = column.second;
            else
                columns.push_back(column);
        }
        return columns;
    };
    geo.detection(image, with(box(0.0), {{"candidates", kAnchorMu}}));
    geo.detection(image, with(box(0.2), {{"candidates", kAnchorAlpha}}));
    const std::int64_t det =
        geo.detection(image, with(with(box(0.5), {{"candidates", kThird}}), third));
    return {image, det};
}

TEST(GeoContext, VerdictOnlyWhereTheDetectionIsOpen) {
    struct Case {
        const char* name;
        testing_support::Columns photo;
        testing_support::Columns third;
        std::uint64_t updated;
        std::string stored; ///< "context" when a verdict is expected
    };
    // The count of 1 covers the third bird alone, so the anchors get no verdict of their own. An
    // existing geographic ranking closes a detection even when it is the empty list "[]", which
    // must stay as it is. A free location text does not count as a place, but a position or a
    // country does.
    const Case cases[] = {
        {"open detection", {{"lr_id", "p"}}, {}, 1, "context"},
        {"location text is no place", {{"lr_id", "p"}, {"location", "Camargue"}}, {}, 1, "context"},
        {"hand-made", {{"lr_id", "p"}}, {{"manual", true}}, 0, "NULL"},
        {"validated", {{"lr_id", "p"}}, {{"state", "validated"}}, 0, "NULL"},
        {"already ranked", {{"lr_id", "p"}}, {{"candidates_geo", "[]"}}, 0, "[]"},
        {"rejected", {{"lr_id", "p"}}, {{"state", "rejected"}}, 0, "NULL"},
        {"below the detector minimum", {{"lr_id", "p"}}, {{"rtdetr_confidence", 0.3}}, 0, "NULL"},
        {"photo with a position", {{"lr_id", "p"}, {"lat", 10.0}, {"lon", 10.0}}, {}, 0, "NULL"},
        {"photo with a country", {{"lr_id", "p"}, {"country", "France"}}, {}, 0, "NULL"},
    };
    // One store for all cases: each case has its own photo and refreshes only that one.
    GeoState geo;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lr_id = "p" + std::to_string(++n);
        testing_support::Columns columns = c.photo;
        // Overwrites the first column, so each case must list lr_id first. The new id keeps the
        // photos of the cases apart in the shared store.
        columns.front().second = lr_id;
        const Photo photo = three_birds(geo, columns, c.third);
        // The second id belongs to no photo and must neither fail the call nor change the count.
        EXPECT_EQ(
            server::refresh_context_for_photos(geo.created.state, {lr_id, "ghost"}),
            c.updated);
        // The anchors are expected with Alpha one first although Mu borealis was stored first, so
        // their order does not follow the insertion.
        const std::string stored = geo.geo_of(photo.third);
        if (c.stored == "context")
            EXPECT_NE(stored.find(R"("context":{"anchors":["Alpha one","Mu borealis"])"),
                      std::string::npos)
                << stored;
        else
            EXPECT_EQ(stored, c.stored);
    }
}

TEST(GeoContext, OnePhotosRefreshAsksTheSwitchAndThePlace) {
    struct Case {
        const char* name;
        testing_support::Columns photo;
        testing_support::Columns third;
        std::optional<std::string> enabled;
        std::uint64_t updated;
    };
    // Without the setting the feature is on. When the setting is there, only the exact text "1"
    // keeps it on, so "true" switches it off just as "0" does.
    const Case cases[] = {
        {"open detection", {{"lr_id", "p"}}, {}, std::nullopt, 1},
        {"switched on", {{"lr_id", "p"}}, {}, "1", 1},
        {"switched off", {{"lr_id", "p"}}, {}, "0", 0},
        {"not exactly 1", {{"lr_id", "p"}}, {}, "true", 0},
        {"location text is no place", {{"lr_id", "p"}, {"location", "Camargue"}}, {}, {}, 1},
        {"photo with a position", {{"lr_id", "p"}, {"lat", 10.0}, {"lon", 10.0}}, {}, {}, 0},
        {"photo with a country code", {{"lr_id", "p"}, {"country_code", "FR"}}, {}, {}, 0},
        {"below the detector minimum", {{"lr_id", "p"}}, {{"rtdetr_confidence", 0.3}}, {}, 0},
        {"rejected", {{"lr_id", "p"}}, {{"state", "rejected"}}, {}, 0},
    };
    GeoState geo;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all cases, so a switch left by one case would decide the next.
        geo.exec("DELETE FROM settings WHERE key = 'geo_context_enabled'");
        if (c.enabled)
            geo.exec("INSERT INTO settings VALUES ('geo_context_enabled', '" + *c.enabled + "')");
        const std::string lr_id = "one" + std::to_string(++n);
        testing_support::Columns columns = c.photo;
        columns.front().second = lr_id;
        const Photo photo = three_birds(geo, columns, c.third);
        EXPECT_EQ(server::refresh_context_for_photos(geo.created.state, {lr_id}), c.updated);
        // Checks both directions: a verdict is stored exactly when the count says so.
        EXPECT_EQ(geo.geo_of(photo.third) == "NULL", c.updated == 0) << geo.geo_of(photo.third);
        // Refreshed again: the verdict in place, nothing changes.
        EXPECT_EQ(server::refresh_context_for_photos(geo.created.state, {lr_id}), 0u);
    }
    EXPECT_EQ(server::refresh_context_for_photos(geo.created.state, {"ghost"}), 0u);
}

TEST(GeoContext, NothingRunsWhenSwitchedOffOrWithoutTaxonomy) {
    struct Case {
        const char* name;
        Taxonomy taxonomy;
        std::optional<std::string> enabled;
        std::vector<std::string> lr_ids;
    };
    // Each case takes away one condition from a photo that would otherwise get a verdict. The list
    // of ids is part of the case because an empty list must do nothing.
    const Case cases[] = {
        {"switched off", Taxonomy::with_geo, "0", {"p"}},
        {"not exactly 1", Taxonomy::with_geo, "true", {"p"}},
        {"empty list", Taxonomy::with_geo, std::nullopt, {}},
        {"no taxonomy", Taxonomy::none, std::nullopt, {"p"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A store for each case, since the taxonomy is fixed when the store is built.
        GeoState geo(c.taxonomy);
        if (c.enabled)
            geo.exec("INSERT INTO settings VALUES ('geo_context_enabled', '" + *c.enabled + "')");
        const Photo photo = three_birds(geo, {{"lr_id", "p"}}, {});
        EXPECT_EQ(server::refresh_context_for_photos(geo.created.state, c.lr_ids), 0u);
        EXPECT_EQ(geo.geo_of(photo.third), "NULL");
    }
    // A default-constructed state changes nothing and gives 0.
    EXPECT_EQ(server::refresh_context_for_photos(server::ServerState(), {"p"}), 0u);
}

TEST(GeoContext, ImagesByIdAndAVerdictStoredMeanwhileWins) {
    GeoState geo;
    const Photo photo = three_birds(geo, {{"lr_id", "p"}}, {});
    const Photo second = three_birds(geo, {{"lr_id", "q"}}, {});
    geo.exec("UPDATE detections SET candidates_geo = NULL WHERE id = " +
             std::to_string(second.third));
    // Each image is passed as its row id with its lr_id. The count is 2 because each of the two
    // photos has one open bird.
    EXPECT_EQ(server::context_for_images(geo.created.state,
                                                      {{photo.image, "p"}, {second.image, "q"}}),
              2u);
    // A second run finds the verdicts in place and changes nothing.
    EXPECT_EQ(server::context_for_images(geo.created.state, {{photo.image, "p"}}), 0u);
}

TEST(GeoContext, ImagesByIdLeavePhotosWithAPlace) {
    struct Case {
        const char* name;
        testing_support::Columns photo;
        std::uint64_t updated;
    };
    // A latitude without a longitude is no position, and a country of blanks is no country, so
    // both photos still get a verdict. A country code alone is enough to count as a place.
    const Case cases[] = {
        {"no place", {{"lr_id", "p"}}, 1},
        {"a position", {{"lr_id", "p"}, {"lat", 10.0}, {"lon", 10.0}}, 0},
        {"half a position", {{"lr_id", "p"}, {"lat", 10.0}}, 1},
        {"a country code", {{"lr_id", "p"}, {"country_code", "FR"}}, 0},
        {"a blank country", {{"lr_id", "p"}, {"country", "  "}}, 1},
    };
    GeoState geo;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string lr_id = "img" + std::to_string(++n);
        testing_support::Columns columns = c.photo;
        columns.front().second = lr_id;
        const Photo photo = three_birds(geo, columns, {});
        EXPECT_EQ(server::context_for_images(geo.created.state, {{photo.image, lr_id}}), c.updated);
        EXPECT_EQ(geo.geo_of(photo.third) == "NULL", c.updated == 0) << geo.geo_of(photo.third);
    }
    // An id without its photo row changes nothing.
    EXPECT_EQ(server::context_for_images(geo.created.state, {{999999, "ghost"}}), 0u);
}

TEST(GeoContext, BackfillSweepPagesThenEnds) {
    GeoState geo;
    const Photo p = three_birds(geo, {{"lr_id", "p"}}, {});
    // This photo has a position but already carries a context verdict, which the start of the
    // sweep must clear and nothing may put back.
    const Photo gps = three_birds(geo, {{"lr_id", "gps"}, {"lat", 10.0}, {"lon", 10.0}},
                                  {{"candidates_geo", R"([{"context":{"anchors":[]}}])"}});
    three_birds(geo, {{"lr_id", "country"}, {"country_code", "FR"}}, {});
    // One detection that counts: never selected.
    const std::int64_t lone = geo.photo({{"lr_id", "lone"}});
    // Two detections, but one is rejected, which leaves no other animal to take a context from.
    geo.detection(lone, {{"candidates", kThird}});
    geo.detection(lone, {{"candidates", kThird}, {"state", "rejected"}});
    const Photo q = three_birds(geo, {{"lr_id", "q"}}, {});

    struct Step {
        const char* name;
        server::ContextTick tick;
        std::int64_t cursor;
    };
    // With a page of one photo, the cursor stops at p and then goes straight to q: the photos with
    // a place and the lone bird use up no page. The sweep ends on an empty page, which sets the
    // cursor back to 0. After that a tick is expected to give false with the page size that was
    // passed, here 1 and 100 in the last check.
    const Step steps[] = {
        {"first page clears, then proposes", {true, 1}, p.image},
        {"second page", {true, 1}, q.image},
        {"nothing left: the sweep ends", {false, 0}, 0},
        {"swept: nothing more", {false, 1}, 0},
    };
    std::int64_t cursor = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The call moves the cursor, and each step starts from where the one before left it, so
        // the steps cannot be reordered.
        EXPECT_EQ(server::context_backfill_tick(geo.created.state, 1, cursor),
                  step.tick);
        EXPECT_EQ(cursor, step.cursor);
    }
    EXPECT_NE(geo.geo_of(p.third).find(R"("context":{)"), std::string::npos);
    EXPECT_NE(geo.geo_of(q.third).find(R"("context":{)"), std::string::npos);
    EXPECT_EQ(geo.geo_of(gps.third), "NULL"); // cleared when the sweep began, never proposed
    // This stored version marks the sweep as finished, which is why the fourth step finds nothing
    // more to do.
    EXPECT_EQ(geo.scalar("SELECT value FROM settings WHERE key = 'geo_context_algo_version'"),
              "1-context-prior");
    EXPECT_NE(server_tests::log_text().find(
                  "[context] 1 animal(s) re-proposed from the other animals of their photo"),
              std::string::npos);

    // Switched off by any value but "1": nothing runs, nothing is cleared.
    geo.exec("DELETE FROM settings WHERE key = 'geo_context_algo_version'");
    geo.exec("INSERT INTO settings VALUES ('geo_context_enabled', 'true')");
    // With the version row deleted a new sweep would be due, and its start would clear the stored
    // verdicts. Only the switch holds it back here, so the verdict of p must still be there
    // afterwards.
    EXPECT_EQ(server::context_backfill_tick(geo.created.state, 100, cursor),
              (server::ContextTick{false, 100}));
    EXPECT_NE(geo.geo_of(p.third), "NULL");
}

} // namespace geo_context_test

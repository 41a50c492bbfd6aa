// The Lightroom "write_location" action and the location facts it reads.
#include "desktop/metadata/lr_location_action.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/location_facts.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lr_location_action_test {

using server_tests::MigratedDb;
using testing_support::add_photo;

// Checks which photos get a Lightroom location write and what it carries. The photos are stored
// first, their facts are read on the bare connection, and then a state is created over the same
// database to ask for the actions. In these cases a write needs a place set by hand outside a
// trip, and the coordinates are left out when the place is coarse.
TEST(LrLocationAction, FactsAndAction) {
    MigratedDb db;
    // The padding and lower case are deliberate: the action must carry "France" and "FR".
    add_photo(*db.conn, {{"lr_id", "manual"}, {"lat", 48.5}, {"lon", -0.5}, {"location_accuracy_m", 1000},
                         {"location_manual", true}, {"country", " France "}, {"country_code", "fr "}});
    add_photo(*db.conn, {{"lr_id", "coarse"}, {"lat", 46.0}, {"lon", 2.0}, {"location_accuracy_m", 500000},
                         {"location_manual", true}, {"country", "France"}, {"country_code", "FR"}});
    // The trip outweighs the manual flag, so the facts report this photo as not manual.
    add_photo(*db.conn, {{"lr_id", "trip"}, {"lat", 46.0}, {"lon", 2.0}, {"location_manual", true},
                         {"trip_id", 7}, {"country", "France"}});
    add_photo(*db.conn, {{"lr_id", "free"}, {"lat", 46.0}, {"lon", 2.0}, {"country", "France"}});
    // Flagged manual but without country or coordinates, so there is nothing to write.
    add_photo(*db.conn, {{"lr_id", "bare"}, {"location_manual", true}});

    const auto facts = server::location_facts_on(*db.conn, "coarse");
    EXPECT_TRUE(facts.manual);
    // An accuracy of 500000 m counts as coarse, while the 1000 m of "manual" keeps its
    // coordinates.
    EXPECT_TRUE(facts.coarse);
    EXPECT_EQ(facts.country, "France");
    EXPECT_FALSE(server::location_facts_on(*db.conn, "trip").manual);
    // An unknown photo gives default facts, not an error.
    EXPECT_EQ(server::location_facts_on(*db.conn, "missing"), metadata_sync::LocationFacts{});

    auto created = db.create();
    const auto& state = created.state;
    EXPECT_FALSE(server::lr_location_action(state, "manual")) << "switch off";
    state.app()->settings.with([](server::ServerSettings& s) { s.auto_write_location = true; });

    struct Case {
        const char* lr_id;
        const char* json; // empty: no action
    };
    const Case cases[] = {
        {"manual", R"({"country":"France","gps_lat":48.5,"gps_lon":-0.5,"iso_country_code":"FR","lr_id":"manual","type":"write_location"})"},
        {"coarse", R"({"country":"France","iso_country_code":"FR","lr_id":"coarse","type":"write_location"})"},
        {"trip", ""},
        {"free", ""},
        {"bare", ""},
        {"missing", ""},
    };
    for (const Case& c : cases) {
        const auto action = server::lr_location_action(state, c.lr_id);
        if (*c.json == '\0') {
            EXPECT_FALSE(action) << c.lr_id;
            continue;
        }
        ASSERT_TRUE(action) << c.lr_id;
        // Compared as text: nlohmann::json sorts object keys, so the expected strings must list
        // theirs alphabetically.
        EXPECT_EQ(server::pending_action_json(*action).dump(), c.json) << c.lr_id;
    }
}

} // namespace lr_location_action_test

// The relief status, download, cancel and preference routes through the application's router,
// with relief packs served by the local HTTPS stand-in into terrain folders of the tests' own.
#include "desktop/terrain/relief_routes.hpp"

#include "core/net/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/settings/route_server.hpp"
#include "terrain/tests/download/relief_service.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace relief_routes_test {

using nlohmann::json;
using server_tests::app_router;
using server_tests::call;

/// The process's terrain state over `folder` for the life of the object.
class ServedState {
public:
    // The folder is opened first and installed for the whole process second. The object keeps its
    // own pointer, so a test can watch the very state that the routes are using.
    explicit ServedState(const std::filesystem::path& folder)
        : state(terrain::TerrainState::open(folder)) {
        terrain::set_state_for_tests(state);
    }
    // Cancelling only asks the download to stop, so the destructor waits for it to end before it
    // takes the state away from the routes.
    ~ServedState() {
        // A download still running would outlive its server.
        state->cancel();
        testing_support::wait_until([&] { return !state->downloading(); });
        terrain::set_state_for_tests(nullptr);
    }
    // A copy would cancel the download and clear the process's state when it died, while the first
    // object was still in use.
    ServedState(const ServedState&) = delete;
    ServedState& operator=(const ServedState&) = delete;
    std::shared_ptr<terrain::TerrainState> state;
};

server::Response post(const server::Router& router, const std::string& target) {
    return call(router, "POST", target);
}

// Checks the status code and content type on every call, so tests need only look at fields.
// Malformed text gives a discarded value instead of an exception.
json status(const server::Router& router) {
    auto answer = call(router, "GET", "/geo/relief/status");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type").value_or(""), "application/json");
    return json::parse(answer.body, nullptr, false);
}

// True once no download is running. Callers assert it, because the status they read next would
// otherwise still describe a transfer in progress.
bool finished(const terrain::TerrainState& state) {
    return testing_support::wait_until([&] { return !state.downloading(); });
}

TEST(ReliefRoutes, DownloadRefusesAnyOtherPart) {
    testing_support::TempDir folder;
    ServedState served(folder.path());
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // Part names are matched exactly, capitals included. An empty `part` is present and reaches
    // the route's own JSON refusal, while a missing one already fails in the query parsing with a
    // plain sentence.
    static const Case cases[] = {
        {"/geo/relief/download?part=Base", 400, R"({"error":"part : base ou detail"})"},
        {"/geo/relief/download?part=all", 400, R"({"error":"part : base ou detail"})"},
        {"/geo/relief/download?part=", 400, R"({"error":"part : base ou detail"})"},
        {"/geo/relief/download", 400,
         "Failed to deserialize query string: missing field `part`"},
    };
    for (const Case& c : cases) {
        auto answer = post(app_router(), c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }
    // A refused request must leave no trace: nothing runs and no part is recorded.
    EXPECT_FALSE(served.state->downloading());
    EXPECT_EQ(served.state->download_status().part, std::nullopt);
}

TEST(ReliefRoutes, OneDownloadRunsCancelStopsItAndAnInstalledPartIsNotFetchedAgain) {
    relief_service::ReliefService service;
    testing_support::ScopedEnv env;
    env.set("WRENLO_TERRAIN_URL", service.base());
    // The checks for "running" and for 409 need a transfer that does not finish by itself, so the
    // service is put in a mode that holds it open.
    service.serve({{"mode", "cut"}, {"cut", 1000}, {"stall", 60}}, nullptr);
    // Declared after the service and the environment, hence destroyed before them: a download left
    // by a failed assertion ends while its server still exists.
    ServedState served(service.folder.path());

    auto started = post(app_router(), "/geo/relief/download?part=base");
    EXPECT_EQ(started.status, 202);
    EXPECT_EQ(started.body, R"({"started":true})");
    const json running = status(app_router());
    EXPECT_EQ(running["download"]["part"], "base");
    EXPECT_EQ(running["download"]["state"], "running");
    // The limit is one download for the whole state and not one for each part, so "detail" is
    // refused too while "base" runs.
    for (const char* part : {"base", "detail"}) {
        auto refused = post(app_router(), std::string("/geo/relief/download?part=") + part);
        EXPECT_EQ(refused.status, 409) << part;
        EXPECT_EQ(refused.body, R"({"error":"un téléchargement est déjà en cours"})") << part;
    }

    // The route answers at once, before the transfer has ended. The "cancelled" state is therefore
    // read only after the wait.
    auto cancelled = post(app_router(), "/geo/relief/cancel");
    EXPECT_EQ(cancelled.status, 200);
    EXPECT_EQ(cancelled.body, R"({"ok":true})");
    ASSERT_TRUE(finished(*served.state));
    EXPECT_EQ(status(app_router())["download"]["state"], "cancelled");
    // Cancelling with nothing running gives the same answer, so a client may repeat the call.
    EXPECT_EQ(post(app_router(), "/geo/relief/cancel").body, R"({"ok":true})");

    // From here the service answers normally and the next download can complete.
    service.serve(nullptr, nullptr);
    // The cancelled transfer installed nothing. The same tile answers 200 further down, without
    // the folder being opened again.
    EXPECT_EQ(call(app_router(), "GET", "/geo/terrain/5/1/1").status, 404);
    // A cancelled download does not block the next one: this is 202 and not 409.
    EXPECT_EQ(post(app_router(), "/geo/relief/download?part=base").status, 202);
    ASSERT_TRUE(finished(*served.state));
    const json installed = status(app_router());
    EXPECT_EQ(installed["ready"], true);
    EXPECT_EQ(installed["maxLevel"], 5);
    // Success returns the download to "idle"; the installed data shows in `ready` and `maxLevel`
    // instead.
    EXPECT_EQ(installed["download"]["state"], "idle");
    EXPECT_EQ(installed["active"], false) << "the engine preference is standard";
    EXPECT_EQ(call(app_router(), "GET", "/geo/terrain/5/1/1").status, 200);
    // Nothing is started for a part already present, so the status is 200 where a started download
    // gives 202.
    auto again = post(app_router(), "/geo/relief/download?part=base");
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, R"({"alreadyInstalled":true,"started":false})");
}

TEST(ReliefRoutes, StatusSaysWhetherAnAddressIsNamed) {
    testing_support::ScopedEnv env;
    env.unset("WRENLO_RESOURCE_SERVICE");
    // With the variable unset, a root can still come from the build, and then the "none" row could
    // not hold.
    if (net::resource_service_root()) GTEST_SKIP() << "this build names a resource service";
    testing_support::TempDir folder;
    ServedState served(folder.path());
    struct Case {
        const char* terrain_url;
        const char* service;
    };
    // An address made only of spaces counts as no address.
    const Case cases[] = {
        {"https://127.0.0.1:9/terrain", "configured"},
        {"   ", "none"},
    };
    for (const Case& c : cases) {
        // The state was opened once, before the loop, so the changing answer shows that the
        // variable is read again for each status request.
        env.set("WRENLO_TERRAIN_URL", c.terrain_url);
        EXPECT_EQ(status(app_router())["service"], c.service) << c.terrain_url;
    }
}

TEST(ReliefRoutes, WithoutAnAddressTheDownloadStartsAndFailsAtOnce) {
    testing_support::ScopedEnv env;
    env.unset("WRENLO_TERRAIN_URL").unset("WRENLO_RESOURCE_SERVICE");
    // Kept for its error as well: the message expected in the status below is taken from here and
    // not written out a second time.
    auto root = net::resource_service_root();
    if (root) GTEST_SKIP() << "this build names a resource service";
    testing_support::TempDir folder;
    ServedState served(folder.path());
    EXPECT_EQ(status(app_router())["service"], "none");
    // The request itself is accepted although no address exists. The failure appears only in the
    // status, once the download has ended.
    EXPECT_EQ(post(app_router(), "/geo/relief/download?part=detail").status, 202);
    ASSERT_TRUE(finished(*served.state));
    const json after = status(app_router());
    EXPECT_EQ(after["download"]["state"], "error");
    EXPECT_EQ(after["download"]["error"], root.error().message);
}

/// The route table over a migrated database, for the routes that read the preferences.
using PrefsServer = settings_routes_test::RouteServer;

TEST(ReliefRoutes, PreferencesAreReadAndWrittenThroughTheirRoutes) {
    PrefsServer server;
    auto read = server.send("GET", "/geo/relief/prefs");
    EXPECT_EQ(read.status, 200);
    // Bodies are compared as text, so the key order and the number format are part of what is
    // checked.
    EXPECT_EQ(read.body,
              R"({"depth":0.3,"detail":"full","engine":"standard","lut":"wrenlo","shadows":true})");
    struct Case {
        const char* body;
        int status;
        const char* answer; // nullptr: the frame's own refusal, not compared
    };
    // Rows run in order on one database. The first brings a depth of 10 down to 3.0 and leaves the
    // fields it does not name unchanged; the later ones must all be refused.
    static const Case cases[] = {
        {R"({"depth":10,"lut":"ink"})", 200,
         R"({"depth":3.0,"detail":"full","engine":"standard","lut":"ink","shadows":true})"},
        {R"({"depth":"1"})", 400, R"({"error":"depth : un nombre"})"},
        {R"({"engine":"relief","lut":"blue"})", 400,
         R"({"error":"lut : un de [\"wrenlo\", \"relief\", \"red\", \"ink\"]"})"},
        {"[]", 400, R"({"error":"le corps doit être un objet JSON"})"},
        {"{", 400, nullptr},
    };
    for (const Case& c : cases) {
        auto answer = server.send("POST", "/geo/relief/prefs", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        if (c.answer) {
            EXPECT_EQ(answer.body, c.answer) << c.body;
        }
    }
    // The refused row with a valid engine and an unknown `lut` stored neither: the engine is still
    // "standard", so a bad field rejects the whole body.
    EXPECT_EQ(server.send("GET", "/geo/relief/prefs").body,
              R"({"depth":3.0,"detail":"full","engine":"standard","lut":"ink","shadows":true})");
}

TEST(ReliefRoutes, StatusIsActiveWithTheBasePartAndTheReliefEngine) {
    PrefsServer server;
    testing_support::TempDir nothing;
    testing_support::TempDir base;
    relief_folders::write_base(base.path(), relief_fixtures::flat_tile_png(20));
    struct Case {
        const char* name;
        const std::filesystem::path* folder;
        const char* engine;
        bool ready;
        bool active;
    };
    // `ready` follows the folder alone, while `active` needs the folder and the relief engine
    // together. The rows point at the folders' paths, so both folders must outlive the table.
    const Case cases[] = {
        {"nothing installed, standard", &nothing.path(), "standard", false, false},
        {"nothing installed, relief", &nothing.path(), "relief", false, false},
        {"base installed, standard", &base.path(), "standard", true, false},
        {"base installed, relief", &base.path(), "relief", true, true},
    };
    for (const Case& c : cases) {
        ServedState served(*c.folder);
        // The preference stays in the database from row to row, so each row first stores its own
        // engine.
        ASSERT_EQ(server.send("POST", "/geo/relief/prefs", json{{"engine", c.engine}}.dump())
                      .status,
                  200)
            << c.name;
        // Asked through the server that owns this database, since `active` depends on the
        // preference just stored there.
        const json answer = server.get("/geo/relief/status");
        EXPECT_EQ(answer["ready"], c.ready) << c.name;
        EXPECT_EQ(answer["active"], c.active) << c.name;
    }
}

} // namespace relief_routes_test

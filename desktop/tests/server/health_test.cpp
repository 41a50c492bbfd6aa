// GET /health follows the state: the taxonomy slot and the process-wide database-fatal flag.
#include "core/database/index_repair.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/health.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace {

// Tests the health answer along two paths: through a built router, as a client gets it, and
// through direct calls that compare the kept text with a newly built one. Each test changes the
// state or flag after the router or first body exists and asks again, so an answer fixed at
// construction would fail. A body that is not JSON parses to a discarded value, and indexing that
// throws; a missing key reads as null, which equals neither true nor false.
nlohmann::json health_of(const server::Router& router) {
    const auto res = server_tests::call(router, "GET", "/health");
    EXPECT_EQ(res.status, 200);
    return nlohmann::json::parse(res.body, nullptr, false);
}

TEST(Health, TaxonomyReadyFollowsTheLoadedTaxonomy) {
    server_tests::MigratedDb db;
    auto created = db.create();
    const server::Router router = server::build_router(created.state);
    EXPECT_EQ(health_of(router)["taxonomyReady"], false) << "nothing loaded yet";

    auto taxonomy = server_tests::open_fixture_taxonomy(db.dir / "taxonomy");
    ASSERT_TRUE(taxonomy);
    created.state.set_taxonomy(std::move(taxonomy));
    EXPECT_EQ(health_of(router)["taxonomyReady"], true);

    // Emptying the slot must bring the answer back to false, so readiness is no one-way latch.
    created.state.set_taxonomy(std::nullopt);
    EXPECT_EQ(health_of(router)["taxonomyReady"], false);
}

TEST(Health, BodyIsWrittenAgainOnlyAfterAChange) {
    server_tests::MigratedDb db;
    auto created = db.create();
    server::ServerState& state = created.state;
    // Compared byte for byte with the kept text, so the dump arguments matter: compact, non-ASCII
    // left unescaped, invalid UTF-8 replaced instead of throwing.
    const auto fresh = [&] {
        return server::handle_health(state).dump(-1, ' ', false,
                                                 nlohmann::json::error_handler_t::replace);
    };
    auto first = server::health_body(state);
    EXPECT_EQ(*first, fresh());
    EXPECT_EQ(server::health_body(state), first) << "nothing changed: the same text is shared";

    struct Change {
        const char* what;
        std::function<void()> apply;
        const char* key;
    };
    // The rows run in order on one state and their effects add up; each must turn its own key to
    // true.
    const Change changes[] = {
        {"accelerator degraded", [&] { state.app()->gpu_accel_degraded.store(true); },
         "gpuAccelDegraded"},
        {"taxonomy opened",
         [&] { state.set_taxonomy(server_tests::open_fixture_taxonomy(db.dir / "taxonomy")); },
         "taxonomyReady"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        auto before = server::health_body(state);
        change.apply();
        auto after = server::health_body(state);
        EXPECT_NE(after, before);
        EXPECT_EQ(*after, fresh());
        EXPECT_EQ(nlohmann::json::parse(*after)[change.key], true);
        // One change costs one rewrite: the next call returns the new text again.
        EXPECT_EQ(server::health_body(state), after);
    }

    // Another state of the process with other options never gets this state's text.
    server::ServerOptions options;
    options.version = "9.9.9";
    server::ServerState other(std::move(options));
    // The two states are asked in turn, so a body kept once for the whole process would show the
    // wrong version in one of these lines.
    EXPECT_EQ(nlohmann::json::parse(*server::health_body(other))["version"], "9.9.9");
    EXPECT_EQ(nlohmann::json::parse(*server::health_body(state))["version"], "1.1.0");
}

TEST(Health, DbFatalFollowsTheProcessFlag) {
    const server::Router router = server::build_router(server_tests::test_state());
    // The flag is never lowered once raised: raise it in a child so other tests keep it down.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: false before and true after gives 0, anything else
    // 1.
    EXPECT_EXIT(
        {
            const bool before = health_of(router)["dbFatal"] == false;
            db::DB_FATAL.store(true);
            const bool after = health_of(router)["dbFatal"] == true;
            std::exit(before && after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

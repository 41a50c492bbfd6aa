// GET /health follows the state: the taxonomy slot and the process-wide database-fatal flag.
#include "core/database/index_repair.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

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

    created.state.set_taxonomy(std::nullopt);
    EXPECT_EQ(health_of(router)["taxonomyReady"], false);
}

TEST(Health, DbFatalFollowsTheProcessFlag) {
    const server::Router router = server::build_router(server_tests::test_state());
    // The flag is never lowered once raised: raise it in a child so other tests keep it down.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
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

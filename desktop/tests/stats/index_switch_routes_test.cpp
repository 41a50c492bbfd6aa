// The dashboard routes over the same generated library answer the same bodies whether the home
// index serves them or `WRENLO_HOME_INDEX=0` sends every view to its SQL path.
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace index_switch_routes_test {

void library(db::Connection& conn) {
    testing_support::generate_library(conn, 300, 480);
}

TEST(IndexSwitchRoutes, BodiesWithAndWithoutTheIndexAreEqual) {
    detections_tests::Store with_index(library);
    detections_tests::Store without_index(library);
    const char* const targets[] = {
        "/stats",
        "/catalog-stats?catalog=Catalog%201",
        "/species-cards",
        "/species-cards?catalog=Catalog%202&from=2023-01",
        "/species-cards?ident_conf=0.88",
        "/timeline/days?res=hour&lens=RF800mm%20F11",
        "/timeline/days?fams=aves",
        "/gear/rows?axis=cameraModel",
        "/gear/rows?shape=cells&species=Pica%20serica",
        "/gear/summary?rating=%3E%3D%3A2",
        "/families/summary?tot_groups=aves",
        "/iucn/summary?iucn=CR%7CEN",
        "/places",
        "/places?fams=aves&catalog=Catalog%201",
        // Declined by the index (a LIKE wildcard in the folder): the SQL body either way.
        "/gear/summary?dir=2023_trip",
    };
    for (const char* target : targets) {
        const server::Response on = with_index.get(target);
        testing_support::ScopedEnv env;
        env.set("WRENLO_HOME_INDEX", "0");
        const server::Response off = without_index.get(target);
        EXPECT_EQ(on.status, 200) << target << ": " << on.body;
        EXPECT_EQ(on.body, off.body) << target;
    }
}

} // namespace index_switch_routes_test

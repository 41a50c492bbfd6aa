// The statistics answers of one store on both of their paths (the home index's and the SQL
// one), for the library and for one catalog.
#pragma once

#include "core/tests/support/scoped_env.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"
#include "desktop/tests/stats/stats_store.hpp"

#include <functional>
#include <string>

namespace stats_tests {

/// Calls `check` with the body of GET "/stats" and of GET "/catalog-stats?catalog=`catalog`",
/// each on a fresh store filled by `fill` with the home index on, then with it off; every
/// failure is traced with the target and the path.
inline void each_stats_answer(const std::function<void(db::Connection&)>& fill,
                              const std::string& catalog,
                              const std::function<void(const nlohmann::json&)>& check) {
    for (const bool index : {true, false}) {
        detections_tests::Store store(fill);
        testing_support::ScopedEnv env;
        if (!index) env.set("WRENLO_HOME_INDEX", "0");
        for (const std::string& target :
             {std::string("/stats"), "/catalog-stats?catalog=" + catalog}) {
            SCOPED_TRACE(target + (index ? " (index)" : " (SQL)"));
            check(body_of(store.get(target)));
        }
    }
}

} // namespace stats_tests

// GET /timeline/days?res=hour&groups=JSON&<scope>
//   -> {"buckets": [{"byGroup": {group: n}, "key": "YYYY-MM-DD[ HH]", "photos": n,
//      "place": text | null}], "dated": n, "implausible": n, "undated": n}
#include "desktop/stats/timeline_routes.hpp"

#include "desktop/server/server_state.hpp"
#include "desktop/stats/timeline_value.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {

// The work is deferred to a callback handed to the cached read, so the scope, groups, threshold
// and resolution are all settled first and captured by reference.
Result<Response> handle_timeline_days(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    // This check must stay ahead of the callback, which dereferences the pointer.
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const CardScope scope = CardScope::from_params(*params);
    const auto res_given = params->find("res");
    // Any other text, such as "Hour" or "week", falls back to days and is not an error.
    const TimelineRes res = res_given != params->end() && res_given->second == "hour"
                                ? TimelineRes::hour
                                : TimelineRes::day;
    const std::optional<collections::GearGroupMap> groups = groups_param(*params);
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/timeline/days", home_cache::key_params(*params), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            // Either path may build the body of the same request, so both must get the same scope,
            // threshold, groups and resolution. The SQL path runs when the index is off or gives
            // no value.
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    return home_index::timeline_value(index, scope, threshold, groups,
                                                          res == TimelineRes::hour);
                },
                [&] { return timeline_value(conn, scope, threshold, groups, res); });
        });
}

} // namespace server

// GET /families/summary?groups=JSON&tot_groups=bird,mammal&<scope>
//   -> {"detections": {group: n}, "photos": {group: n}, "species": {group: n},
//      "totalPhotos": n, "totalSpecies": n}
#include "desktop/stats/families_routes.hpp"

#include "core/common/text.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/families_summary.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Answers the families summary request by parsing the query into a scope, the user's groups and
// the groups to total, then handing a computing callback to the dashboard cache. The callback
// takes the value from the in-memory index or from SQL.
std::optional<std::set<std::string>>
total_groups_param(const std::map<std::string, std::string>& params) {
    const auto given = params.find("tot_groups");
    if (given == params.end() || given->second.empty()) return std::nullopt;
    std::set<std::string> out;
    // "bird, mammal,,bird" becomes {bird, mammal}, while "," gives an empty set, which makes both
    // totals 0 instead of covering all groups.
    for (std::string_view piece : common::split_trimmed(given->second, ","))
        out.emplace(piece);
    return out;
}

Result<Response> handle_families_summary(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const ScopedAsk ask = scoped_ask(*params);
    const std::optional<std::set<std::string>> total_groups = total_groups_param(*params);
    // Read once and used for both the cache key and the calculation, so a stored answer belongs to
    // the threshold it was computed with.
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/families/summary", home_cache::key_params(*params),
        home_cache::float_text(threshold), [&](db::Connection& conn) -> Result<nlohmann::json> {
            // Both branches fill the same cache entry, so they must take the same inputs and give
            // the same JSON.
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    return home_index::families_summary_value(index, ask.scope, threshold,
                                                                  ask.groups, total_groups);
                },
                [&] {
                    return families_summary_value_with(conn, ask.scope, threshold, ask.groups,
                                                       total_groups);
                });
        });
}

} // namespace server

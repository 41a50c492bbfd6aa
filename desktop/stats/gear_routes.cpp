// GET /gear/rows?axis=cameraModel|lens&groups=JSON&shape=cells&<scope>
//   -> {"gears": [text], "groups": [text], "rows": [[gear, photo id, group, "YYYY-MM-DD"]]}
//   or with shape=cells {"cells": [[gear, "YYYY-MM", photos, [[group, photos]]]], "gears",
//   "groups"}
// GET /gear/summary?axis=&groups=&<scope> -> {"distinct": n, "rows": [{"byGroup": {group: n},
//   "focal": {"max", "median", "min"} | null, "isoMedian": x | null, "key", "photos",
//   "span": {"from", "to"} | null, "species"}]}
#include "desktop/stats/gear_routes.hpp"

#include "desktop/server/server_state.hpp"
#include "desktop/stats/gear_views.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

/// What both gear routes read besides the scope.
struct GearAsk {
    CardScope scope;
    // Stays in force when the request names no axis.
    GearColumn column = GearColumn::lens;
    collections::GearGroupMap groups;
};

// Shared by both gear routes so that the same parameters mean the same question in each. Nothing
// here reports an error: a missing axis means lens, and groups that groups_param does not deliver
// become an empty map.
GearAsk gear_ask(const std::map<std::string, std::string>& params) {
    GearAsk ask{CardScope::from_params(params), GearColumn::lens, {}};
    if (auto axis = params.find("axis"); axis != params.end())
        ask.column = gear_column_of_axis(axis->second);
    ask.groups = groups_param(params).value_or(collections::GearGroupMap{});
    return ask;
}

} // namespace

Result<Response> handle_gear_rows(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    // Tested before the cache call because the callback dereferences `app`.
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const GearAsk ask = gear_ask(*params);
    const auto shape = params->find("shape");
    // The match is exact: "Cells" or an empty value gets plain rows. Both shapes use the same
    // route name in the cache, so the key parameters have to keep `shape`, or one form could be
    // served for the other.
    const bool cells = shape != params->end() && shape->second == "cells";
    // The index functions take this flag while the SQL functions take the column itself. Both come
    // from `ask.column`, and any column but the camera model is treated as lens by the index,
    // which a further column would have to take into account.
    const bool camera = ask.column == GearColumn::camera_model;
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/gear/rows", home_cache::key_params(*params), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    // The index builds either shape directly, unlike the SQL branch, which makes
                    // the rows first.
                    return cells ? home_index::gear_cells_value(index, ask.scope, camera,
                                                                    threshold, ask.groups)
                                 : home_index::gear_rows_value(index, ask.scope, camera,
                                                                   threshold, ask.groups);
                },
                [&]() -> Result<nlohmann::json> {
                    auto rows = gear_rows_value(conn, ask.scope, ask.column, threshold, ask.groups);
                    // Passes on a failure as well as plain rows, so `*rows` below is reached just
                    // with a value to fold.
                    if (!rows || !cells) return rows;
                    // Folds the dated rows into months: two photos of one lens on 2024-05-03 and
                    // 2024-05-19 end up in its "2024-05" cell with 2 photos. The result must equal
                    // what gear_cells_value gives for the same scope, as either may be cached.
                    return home_index::gear_cells_from_rows(*rows);
                });
        });
}

Result<Response> handle_gear_summary(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const GearAsk ask = gear_ask(*params);
    const bool camera = ask.column == GearColumn::camera_model;
    // The same value goes into the cache key and both computations; reading it again inside the
    // callback could store a result under another threshold's key.
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/gear/summary", home_cache::key_params(*params), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            // The callbacks hold `ask`, `camera` and `threshold` by reference, so they must run
            // before this handler returns.
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    return home_index::gear_summary_value(index, ask.scope, camera, threshold,
                                                              ask.groups);
                },
                [&] {
                    // Takes the column where the index branch takes the flag; a change to the
                    // summary's fields has to be made in both.
                    return gear_summary_value(conn, ask.scope, ask.column, threshold, ask.groups);
                });
        });
}

} // namespace server

// GET /iucn/summary?groups=JSON&<scope>
//   -> {"levels": [{"code": "CR"|"EN"|"VU", "photos", "photosConfirmed", "species",
//      "speciesConfirmed"}]}
// POST /iucn/recompute (no body) -> {"detections": m, "images": n, "ok": true}
#include "desktop/stats/iucn_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/iucn_backfill.hpp"
#include "desktop/stats/iucn_summary.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> handle_iucn_summary(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const ScopedAsk ask = scoped_ask(*params);
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/iucn/summary", home_cache::key_params(*params), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            return index_or_sql(
                *app, conn,
                [&](const auto& index) {
                    return home_index::iucn_summary_value(index, ask.scope, threshold,
                                                              ask.groups);
                },
                [&] { return iucn_summary_value(conn, ask.scope, threshold, ask.groups); });
        });
}

Result<Response> handle_iucn_recompute(ServerState& state, const Request&) {
    Result<BackfillCounts> counts = fail(Errc::internal, "the rarity pass did not run");
    try {
        counts = run_iucn_backfill(state);
    } catch (const std::exception& e) {
        counts = fail(Errc::internal, e.what());
    } catch (...) {
        counts = fail(Errc::internal, "the rarity pass ended abnormally");
    }
    // Marked done only after a pass that ran, so that start-up tries again otherwise.
    if (counts)
        if (AppState* app = state.app()) {
            auto writer = app->db.writer.lock();
            (void)database_migrations::set_setting(writer.conn(), "iucn_backfilled", "1");
        }
    const BackfillCounts shown = counts.value_or(BackfillCounts{});
    return Response::json(
        200,
        nlohmann::json{{"detections", shown.detections}, {"images", shown.photos}, {"ok", true}}
            .dump());
}

} // namespace server

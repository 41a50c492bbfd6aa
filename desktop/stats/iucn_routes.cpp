// GET /iucn/summary?groups=JSON&<scope>
//   -> {"levels": [{"code": "CR"|"EN"|"VU", "photos", "photosConfirmed", "species",
//      "speciesConfirmed"}]}
// POST /iucn/recompute (no body) -> {"detections": m, "images": n, "ok": true}
//   | 200 {"detections": 0, "error": "taxonomy_not_ready", "images": 0, "message", "ok": false}
//   | 500 {"error": sentence} when the pass failed
#include "desktop/stats/iucn_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/iucn_backfill.hpp"
#include "desktop/stats/iucn_summary.hpp"
#include "desktop/stats/view_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {

// The query is read before the state is looked at, so an unreadable one gets its own error answer
// even while the server is not ready.
Result<Response> handle_iucn_summary(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const ScopedAsk ask = scoped_ask(*params);
    // Read once and used both for the cache entry and for the computation, so a body is not stored
    // under a threshold other than the one it was computed with.
    const float threshold = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/iucn/summary", home_cache::key_params(*params), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            // Two ways to the same value, from the index or by SQL, with the same scope, threshold
            // and groups. Whichever runs, the result goes into the same cache entry, so a change
            // to one has to be made in the other.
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
    // Starts as a failure, so there is an error to report unless the pass replaces it with counts.
    Result<BackfillCounts> counts = fail(Errc::internal, "the rarity pass did not run");
    try {
        counts = run_iucn_backfill(state);
    } catch (const std::exception& e) {
        // An exception becomes an ordinary `internal` error and takes the same path as a failed
        // pass, without setting the mark.
        counts = fail(Errc::internal, e.what());
    } catch (...) {
        counts = fail(Errc::internal, "the rarity pass ended abnormally");
    }
    // The mark stays unset unless the pass ran, so that start-up tries again.
    if (!counts && counts.error().code == Errc::unavailable)
        return Response::json(
            200, nlohmann::json{{"detections", 0},
                                {"error", "taxonomy_not_ready"},
                                {"images", 0},
                                {"message", "the species list is not loaded, so no rarity score "
                                            "was computed; install it, or wait until it has "
                                            "loaded, then recompute again"},
                                {"ok", false}}
                     .dump());
    // What arrives here is a photo list that could not be read or an exception; `unavailable`,
    // which also covers a state that is not ready, has been answered above.
    if (!counts)
        return failed_answer(
            "the rarity scores could not be recomputed; the next start tries again",
            counts.error().message);
    // The pass has given up its own writer holds by now, so the writer can be taken again. The
    // result of the write is dropped: if it fails, the request still answers ok.
    if (AppState* app = state.app()) {
        auto writer = app->db.writer.lock();
        (void)database_migrations::set_setting(writer.conn(), "iucn_backfilled", "1");
    }
    // `detections` counts the rows read, not the scores changed, so a second run over an unchanged
    // library reports the same numbers.
    return Response::json(
        200,
        nlohmann::json{{"detections", counts->detections}, {"images", counts->photos}, {"ok", true}}
            .dump());
}

} // namespace server

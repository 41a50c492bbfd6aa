// GET /stats -> {"analyzed", "classCounts", "classImages", "classImagesToReview",
//   "classImagesValidated", "classSpecies", "classValidated", "countryCounts", "detections",
//   "images", "imagesToReview", "located" (photos with a position), "modelReady", "section…" (seven), "sessions", "speciesFound",
//   "topSpecies": [{"count", "species"}], "validated", "validatedPhotos", "version",
//   "waiting" (photos no detector has seen yet), "waitingSpecies" (photos whose boxes wait for
//   the species model), "withoutAnimals" (analysed ones, neither with animals nor waiting)}
// GET /catalog-stats?catalog=NAME -> the same without "countryCounts", "modelReady",
//   "topSpecies", "version" and "waiting", with "catalog".
#include "desktop/stats/stats_routes.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/stats_value.hpp"
#include "desktop/stats/view_frame.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <cstdio>

namespace server {
namespace {

// A failed statement, an empty result and a NULL all come back as 0, so these side counts never
// fail a request; the errors that do fail it come from computing the body.
std::int64_t count_or_zero(db::Connection& conn, std::string_view sql,
                           const std::vector<db::Param>& binds) {
    auto rows = conn.execute(sql, binds);
    if (!rows || rows->row_count() == 0) return 0;
    return rows->get_int64(0, 0).value_or(0);
}

// Ready means only that the app holds a detector at this moment; nothing is run or loaded to find
// out.
bool model_ready(AppState& app) {
    return app.detector.get() != nullptr;
}

// Serves the log line: a missing key prints as null instead of throwing, and a number prints as
// its plain digits.
std::string json_text(const nlohmann::json& body, const char* key) {
    auto found = body.find(key);
    return found == body.end() ? "null" : found->dump();
}

// The fixed answer when no catalog is named. It is built without a database, and "classCounts" is
// its only per-group object, so readers cannot count on the other class objects here.
nlohmann::json zero_catalog_stats() {
    return {{"catalog", ""},
            {"sessions", 0},
            {"images", 0},
            {"imagesToReview", 0},
            {"analyzed", 0},
            {"withoutAnimals", 0},
            {"waitingSpecies", 0},
            {"speciesFound", 0},
            {"detections", 0},
            {"validated", 0},
            {"validatedPhotos", 0},
            {"classCounts", nlohmann::json::object()}};
}

} // namespace

Result<Response> handle_stats(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const float threshold = home_cache::detector_threshold(state);
    // The body depends on the threshold and on "modelReady" as well as on the stored data, so both
    // go to the cached read as text beside the empty parameter list.
    const std::string extra =
        home_cache::float_text(threshold) + "|" + (model_ready(*app) ? "true" : "false");
    const std::string version = state.options().version;
    // The lambda captures by reference, so it has to run before this handler returns.
    return home_cache::cached_read_json(
        state, "/stats", {}, extra, [&](db::Connection& conn) -> Result<nlohmann::json> {
            // The sessions and the located photos are asked of the database even when the index
            // supplies the body; both are added to it further down.
            const std::int64_t sessions = count_or_zero(conn, "SELECT COUNT(*) FROM sessions", {});
            // Whether an empty globe waits for analysis or for photos with a position.
            const std::int64_t located = count_or_zero(
                conn, "SELECT COUNT(*) FROM images WHERE lat IS NOT NULL AND lon IS NOT NULL", {});
            const float floor = home_cache::detector_threshold(state);
            // Two routes to the same object. A new statistic has to be produced by both, or be
            // added to the body after this call as the session count is.
            auto body = index_or_sql(
                *app, conn,
                [&](const auto& ask) { return home_index::stats_value(ask, floor); },
                [&] { return stats_value(conn, floor); });
            if (!body) return body;
            const bool ready = model_ready(*app);
            // Written before the session count joins the body, which is why that number is passed
            // directly while the other two are read from the body.
            std::fputs(fmt::format("[wrenlo] stats: images={} detections={} sessions={} "
                                   "model_ready={}\n",
                                   json_text(*body, "images"), json_text(*body, "detections"),
                                   sessions, ready ? "true" : "false")
                           .c_str(),
                       stderr);
            (*body)["version"] = version;
            (*body)["modelReady"] = ready;
            (*body)["sessions"] = sessions;
            (*body)["located"] = located;
            return body;
        });
}

Result<Response> handle_catalog_stats(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    const auto given = params->find("catalog");
    // A missing or empty catalog is answered before the state is asked for, so this reply works
    // even while other catalogs get the 503. An unreadable query has already ended in its 400.
    if (given == params->end() || given->second.empty())
        return Response::json(200, zero_catalog_stats().dump());
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    const std::string catalog = given->second;
    const float threshold = home_cache::detector_threshold(state);
    // Only the catalog is handed on as a parameter; whatever else the query held plays no part in
    // the answer.
    return home_cache::cached_read_json(
        state, "/catalog-stats", {{"catalog", catalog}}, home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            const std::int64_t sessions =
                count_or_zero(conn, "SELECT COUNT(*) FROM sessions WHERE catalog = ?", {catalog});
            auto body = index_or_sql(
                *app, conn,
                [&](const auto& ask) {
                    return home_index::catalog_stats_value(ask, catalog, threshold);
                },
                [&] { return catalog_stats_value(conn, catalog, threshold); });
            if (!body) return body;
            // One set of keys whichever path answered.
            body->erase("topSpecies");
            // Erasing an absent key does nothing, which is the case after the SQL route, since
            // catalog_stats_value sets neither of the two.
            body->erase("countryCounts");
            (*body)["sessions"] = sessions;
            return body;
        });
}

} // namespace server

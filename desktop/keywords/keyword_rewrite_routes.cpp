// The keyword rewrite routes over the job of desktop/server/keyword_rewrite.
#include "desktop/keywords/keyword_rewrite_routes.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_rewrite.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

// The replace handler turns invalid UTF-8, which a catalog name may hold, into U+FFFD; with the
// default strict handler, dump would throw instead of answering.
Response rewrite_route_answer(int status, const nlohmann::ordered_json& body) {
    return Response::json(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Returns a copy made under status_mutex, so the JSON is built after the lock is released and its
// counters all come from one moment.
RewriteStatus rewrite_status_now(AppState& app) {
    std::lock_guard lock(app.rewrite_job->status_mutex);
    return app.rewrite_job->status;
}

} // namespace

Result<Response> handle_keyword_rewrite_preview(ServerState& state, const Request&) {
    nlohmann::ordered_json catalogs = nlohmann::ordered_json::array();
    std::int64_t total = 0, total_unsent = 0;
    bool hierarchical = false;
    if (AppState* app = state.app()) {
        std::vector<CatalogRewriteCount> rows;
        {
            // The inner block gives the pooled reader back before the loop calls delivery_of for
            // each row.
            auto reader = app->db.read_pool.lock();
            rows = validated_by_catalog(reader.conn());
        }
        for (const auto& row : rows) {
            const auto delivery = delivery_of(state, row.catalog, row.kind);
            catalogs.push_back({{"name", row.catalog},
                                {"kind", row.kind},
                                {"photos", row.sent},
                                {"unsent", row.unsent},
                                {"delivery", delivery_label(delivery)}});
            // The row is already listed by now, so a catalog that can't receive keywords still
            // shows but adds nothing: with 5 sent and 2 unsent photos, both totals stay as they
            // were.
            if (delivery == RewriteDelivery::none) continue;
            total += row.sent;
            total_unsent += row.unsent;
        }
        hierarchical = app->settings.with([](const ServerSettings& s) { return s.auto_write_hierarchical; });
    }
    return rewrite_route_answer(200, {{"catalogs", std::move(catalogs)},
                                      {"total", total},
                                      {"totalUnsent", total_unsent},
                                      {"hierarchical", hierarchical}});
}

Result<Response> handle_keyword_rewrite_start(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::optional<std::string> catalog = fields.text("catalog");
    const bool include_unsent = fields.boolean("include_unsent").value_or(false);
    // Field errors surface here, so this check has to come before start_job; otherwise a malformed
    // body could start a job with default values.
    if (auto read = fields.finish(); !read) return read.error().response();

    const auto outcome = start_job(state, std::move(catalog), include_unsent);
    if (!outcome.refused)
        return rewrite_route_answer(200, {{"ok", true}, {"total", outcome.total}});
    switch (*outcome.refused) {
    case StartRefusal::hierarchical_off:
        return rewrite_route_answer(409, {{"error", "hierarchical_off"}});
    case StartRefusal::already_running:
        // Uses the status captured with the refusal, since a fresh read could already show the
        // other job finished.
        return rewrite_route_answer(
            409, {{"error", "already_running"}, {"status", rewrite_status_json(outcome.status)}});
    case StartRefusal::job_not_started: break;
    }
    return rewrite_route_answer(500, {{"ok", false}, {"error", "job_not_started"}});
}

Result<Response> handle_keyword_rewrite_status(ServerState& state, const Request&) {
    AppState* app = state.app();
    // Without an app state the answer is a default status: zero counts and running false.
    return rewrite_route_answer(
        200, rewrite_status_json(app ? rewrite_status_now(*app) : RewriteStatus{}));
}

Result<Response> handle_keyword_rewrite_cancel(ServerState& state, const Request&) {
    // Only raises the flag and returns without waiting for the job, so the status route may still
    // report it running after this answer.
    if (AppState* app = state.app()) app->rewrite_job->cancel.store(true);
    return rewrite_route_answer(200, {{"ok", true}});
}

} // namespace server

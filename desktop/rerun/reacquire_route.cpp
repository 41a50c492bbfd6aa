// The re-acquire route.
#include "desktop/rerun/reacquire_route.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/rerun/reacquire_plan.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

namespace server {
namespace {

Response reacquire_answer(const nlohmann::json& body) {
    return Response::json(200, body.dump());
}

/// Milliseconds since 1970 now; 0 when the clock reads earlier.
std::uint64_t reacquire_now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

/// The catalog open in Lightroom while the plug-in is connected; an empty name is none.
std::optional<std::string> reacquire_open_catalog(const ServerState& state, AppState& app) {
    if (!lr_is_connected(state)) return std::nullopt;
    std::optional<std::string> open = app.lr_open_catalog.get();
    if (open && open->empty()) return std::nullopt;
    return open;
}

} // namespace

Result<Response> handle_reacquire(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    const std::vector<std::string> lr_ids = rerun_lr_ids(*body);
    if (lr_ids.empty()) return reacquire_answer({{"ok", false}, {"error", "no_photos"}});
    // Without a detector nothing can be analysed again; the breaker is left as it is.
    if (!detector_available(state))
        return reacquire_answer({{"ok", false}, {"error", "model_not_ready"}});
    // An explicit request from the user clears a breaker left open by an earlier hang.
    rearm_bioclip_breaker();
    if (!species_id_available(state))
        return reacquire_answer({{"ok", false}, {"error", "species_id_off"}});
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    const std::optional<std::string> open = reacquire_open_catalog(state, *app);
    ReacquirePlan plan;
    {
        auto reader = app->db.read_pool.lock();
        plan = plan_reacquire(reader.conn(), lr_ids, open);
    }
    nlohmann::json skipped = nlohmann::json::object();
    for (const auto& [code, ids] : plan.refused)
        skipped[code] = ids.size();
    if (plan.queued() == 0)
        return reacquire_answer(
            {{"ok", false}, {"error", reacquire_refusal(plan)}, {"skipped", std::move(skipped)}});

    queue_reacquire_jobs(state, plan, reacquire_now_ms());
    try_dispatch_next(state);
    return reacquire_answer({{"ok", true},
                             {"queued",
                              {{"files", ReacquirePlan::photos(plan.files)},
                               {"apple", ReacquirePlan::photos(plan.apple)},
                               {"lightroom", ReacquirePlan::photos(plan.lightroom)}}},
                             {"skipped", std::move(skipped)}});
}

} // namespace server

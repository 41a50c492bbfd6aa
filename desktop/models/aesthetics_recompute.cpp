// POST /aesthetics/recompute (no body) -> {"detections":3,"images":2,"ok":true}
#include "desktop/models/aesthetics_recompute.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Runs the aesthetics pass inside the request and reports its counts, so the answer comes only
// when the pass has ended. An exception is turned into zero counts and still gives a 200.
Result<Response> handle_aesthetics_recompute(ServerState& state, const Request&) {
    std::optional<BackfillCounts> counts;
    try {
        counts = run_aesthetics_backfill(state);
    } catch (...) {
        counts.reset();
    }
    // An empty value means the pass threw, and the setting is then not written. The writer is
    // locked only now because the pass locks it itself for each photo.
    if (counts)
        if (AppState* app = state.app()) {
            auto writer = app->db.writer.lock();
            (void)database_migrations::set_setting(writer.conn(), "aesthetics_backfilled", "1");
        }
    const BackfillCounts shown = counts.value_or(BackfillCounts{});
    return Response::json(200, nlohmann::json{{"detections", shown.detections},
                                              {"images", shown.photos},
                                              {"ok", true}}
                                   .dump());
}

} // namespace server

// Giving up on the classifier backlog at once.
#include "desktop/models/bioclip_skip_pending.hpp"

#include "core/collections/bioclip_gates.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/bioclip_backlog.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace server {

// Raises the attempts of every waiting box to the cap in one UPDATE, which takes those boxes out
// of the backlog conditions, then counts what is still pending. The confidence floor comes from
// the current settings, so boxes below it are left as they are. The request itself is not read,
// and without an AppState the error of require_app is returned.
Result<Response> handle_bioclip_skip_pending(ServerState& state, const Request&) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    // The thumbnail is not looked at: a box without one is given up on as well.
    static const std::string sql =
        fmt::format("UPDATE detections SET bioclip_attempts = {0} WHERE COALESCE(manual, FALSE) "
                    "= FALSE AND (rtdetr_confidence IS NULL OR rtdetr_confidence >= ?) AND "
                    "(candidates IS NULL OR candidates = '' OR candidates = '[]') AND {1} AND "
                    "COALESCE(bioclip_attempts, 0) < {0}",
                    bioclip_attempt_cap, collections::not_bioclip_gated(""));
    const float floor =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    std::int64_t skipped = 0;
    std::uint64_t pending = 0;
    {
        // One hold of the writer lock covers the update and the count, so no other user of this
        // lock can write between them.
        auto guard = app->db.writer.lock();
        auto updated = guard.conn().execute(sql, {double(floor)});
        // This counts boxes, whereas the pending figure counts photos: three waiting boxes on one
        // photo give 3 skipped and lower the pending count by 1.
        if (updated) skipped = std::max<std::int64_t>(updated->rows_changed(), 0);
        pending = count_unclassified_images(guard.conn(), floor);
    }
    return Response::json(
        200, nlohmann::json{{"ok", true}, {"skipped", skipped}, {"bioclipPending", pending}}.dump());
}

} // namespace server

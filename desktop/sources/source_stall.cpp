// The stall reason read by the Lightroom heartbeat.
#include "desktop/sources/source_stall.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/batch/work_queue.hpp"

namespace server {

// Names the cause of a stall by ruling out the others first: 29 idle seconds end it at once, 30 go
// on, and an inactive or halted batch or a nonzero icloud_waiting also yields nothing.
std::optional<std::string> stall_waiting_on_source(const ServerState& state,
                                                   const BatchState& batch,
                                                   std::uint64_t idle_secs) {
    if (idle_secs < 30) return std::nullopt;
    if (!batch.active() || batch.source_path.empty() || !batch.halted.empty() ||
        batch.icloud_waiting != 0)
        return std::nullopt;
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const std::filesystem::path path(batch.source_path);
    // The refresh has to come before the verdict is read below.
    source_health::Reachability::refresh(app->reachability, {path}, std::chrono::milliseconds(0));
    if (app->reachability->reachable(path)) return std::nullopt;
    return "source";
}

} // namespace server

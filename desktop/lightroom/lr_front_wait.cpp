// Whether a Lightroom job at the front of the queue may start.
#include "desktop/lightroom/lr_front_wait.hpp"

#include "core/lrcat/facts.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/server/app_state.hpp"

namespace server {

// Lets a queue entry through as soon as one condition holds, going from checks on the entry itself
// to the connection and finally the catalog on disk. Entries of other kinds pass even without an
// app state; Lightroom ones do not.
bool lr_front_may_start(const ServerState& state, const QueueEntry& entry) {
    if (entry.kind != "lr") return true;
    AppState* app = state.app();
    if (app == nullptr) return false;
    if (std::holds_alternative<ReacquireLightroom>(entry.work)) return true;
    // A named catalog passes while the plug-in is silent, because the dispatch step can open it.
    if (const auto* lr = std::get_if<LightroomScope>(&entry.work); lr && lr->catalog) return true;
    if (lr_is_connected(state)) return true;
    const bool direct =
        app->settings.with([](const ServerSettings& s) { return s.lr_direct_analysis; });
    if (!direct) return false;
    const std::optional<std::string> path = app->lr_catalog_path.get();
    return path && !path->empty() && lrcat::direct_available(*path);
}

} // namespace server

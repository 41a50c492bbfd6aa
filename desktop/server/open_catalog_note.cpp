// The open Lightroom catalog as reported by the plug-in.
#include "desktop/server/open_catalog_note.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/lrcat_paths.hpp"

#include <fmt/format.h>
#include <string>

namespace server {

bool note_open_catalog(const ServerState& state, std::string_view name,
                       std::optional<std::string_view> path) {
    if (name == "unknown") return false;
    AppState* app = state.app();
    // A state without an AppState gives false just as the name "unknown" does, and nothing is
    // recorded or logged.
    if (!app) return false;
    app->lr_open_catalog.set(std::string(name));
    if (path) {
        if (catalogue_lrcat_valide(*path)) {
            app->lr_catalog_path.set(std::string(*path));
        } else {
            // Name and path both come from the plug-in; an unescaped line break in either would
            // split this entry in two.
            applog::durable(fmt::format("open catalog path refused: {} (catalog {})",
                                        applog::escape_control(*path),
                                        applog::escape_control(name)));
        }
    }
    // A refused path still ends here: true means the name was recorded, not that the path was
    // accepted.
    return true;
}

} // namespace server

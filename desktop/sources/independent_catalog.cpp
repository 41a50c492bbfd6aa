// The pseudo catalog of loose files, created when its first photo is stored.
#include "desktop/sources/independent_catalog.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/sources/scan_run.hpp"

namespace server {

void ensure_independent_catalog(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    auto guard = app->db.writer.lock();
    auto present = guard.conn().execute("SELECT COUNT(*) > 0 FROM catalogs WHERE name = ?",
                                        {kIndependentCatalog});
    if (present && present->row_count() > 0 && present->get_bool(0, 0) == true) return;
    (void)guard.conn().execute(
        "INSERT INTO catalogs (name, path, kind) VALUES (?, '', 'independent')",
        {kIndependentCatalog});
}

} // namespace server

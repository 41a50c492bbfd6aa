// The coverage snapshot of a source's last scan.
#include "desktop/sources/scan_log.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"

namespace server {

// Keeps one row per catalog in `source_coverage`: the first scan inserts it, and later ones
// overwrite its counts and time through the conflict clause, which needs `catalog` to be unique in
// that table. Without an app there is no database to reach, so the call does nothing.
void upsert_source_coverage(const ServerState& state, std::string_view catalog,
                            std::int64_t total, std::int64_t rejected, std::int64_t out_of_scope,
                            std::int64_t parse_failed, std::int64_t not_reached) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Held to the end of the function, so the statement runs while this thread has the writer.
    auto guard = app->db.writer.lock();
    (void)guard.conn().execute(
        "INSERT INTO source_coverage (catalog, total, rejected, out_of_scope, parse_failed, "
        "not_reached, scanned_at) VALUES (?,?,?,?,?,?,?) ON CONFLICT (catalog) DO UPDATE SET "
        "total=excluded.total, rejected=excluded.rejected, out_of_scope=excluded.out_of_scope, "
        "parse_failed=excluded.parse_failed, not_reached=excluded.not_reached, "
        "scanned_at=excluded.scanned_at",
        {catalog, total, rejected, out_of_scope, parse_failed, not_reached,
         unix_seconds_now()});
}

} // namespace server

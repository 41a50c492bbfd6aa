// Session of a photo posted by the Lightroom plug-in.
#include "desktop/ingest/identify_session.hpp"

#include "core/database/row_writers.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"

#include <utility>

namespace server {

std::atomic<bool> UNCLASSIFIED_MAY_HOLD{true};

namespace {

// A gap of up to 120 whole seconds since the session's last photo still reuses it.
constexpr std::uint64_t kSessionReuseSecs = 120;

} // namespace

Result<SessionChoice> resolve_session_for_identify(db::Connection& conn, const ServerState& state,
                                                   std::string_view lr_id,
                                                   std::optional<std::int64_t> upload_index) {
    return resolve_session_for_identify_at(conn, state, lr_id, upload_index, unix_seconds_now());
}

Result<SessionChoice> resolve_session_for_identify_at(db::Connection& conn,
                                                      const ServerState& state,
                                                      std::string_view lr_id,
                                                      std::optional<std::int64_t> /*upload_index*/,
                                                      std::uint64_t now_secs) {
    if (state.app() == nullptr) return fail(Errc::unavailable, "no application state for the session");
    // Inside the caller's transaction every failing statement aborts it, so failures go back to
    // the caller instead of the fallbacks a free-standing connection could take.
    auto stored = conn.execute_kept("SELECT session_id FROM images WHERE lr_id = ?", {lr_id});
    if (!stored) return std::unexpected(stored.error());
    std::optional<std::int64_t> stored_session;
    if (stored->row_count() > 0) stored_session = stored->get_int64(0, 0);
    return choose_session_for_identify_at(conn, state, stored_session, now_secs);
}

Result<SessionChoice> choose_session_for_identify(db::Connection& conn, const ServerState& state,
                                                  std::optional<std::int64_t> stored_session) {
    return choose_session_for_identify_at(conn, state, stored_session, unix_seconds_now());
}

Result<SessionChoice> choose_session_for_identify_at(db::Connection& conn,
                                                     const ServerState& state,
                                                     std::optional<std::int64_t> stored_session,
                                                     std::uint64_t now_secs) {
    AppState* app = state.app();
    if (app == nullptr) return fail(Errc::unavailable, "no application state for the session");

    std::string catalog;
    if (std::optional<std::string> open = app->lr_open_catalog.get(); open && !open->empty()) {
        catalog = std::move(*open);
    } else {
        catalog = std::string(UNCLASSIFIED_CATALOG);
        UNCLASSIFIED_MAY_HOLD.store(true);
    }
    if (stored_session) return SessionChoice{*stored_session, catalog};

    return app->identify_session.with([&](IdentifySession& cache) -> Result<SessionChoice> {
        // Taken at decision time, so that a flag raised meanwhile by a new upload run survives.
        const bool fresh_run =
            app->lr_new_session.with([](bool& flag) { return std::exchange(flag, false); });
        auto restore_flag = [&] {
            if (fresh_run) app->lr_new_session.set(true);
        };
        const std::uint64_t gap =
            now_secs > cache.last_used_secs ? now_secs - cache.last_used_secs : 0;
        if (!fresh_run && cache.catalog && *cache.catalog == catalog && gap <= kSessionReuseSecs) {
            auto counted = conn.execute_kept(
                "UPDATE sessions SET image_count = image_count + 1 WHERE id = ?", {cache.id});
            if (!counted) return std::unexpected(counted.error());
            // No row: the cached session was removed, or its opening rolled back with the
            // photo that opened it; a new one is opened below.
            if (counted->rows_changed() > 0) {
                cache.last_used_secs = now_secs;
                return SessionChoice{cache.id, catalog};
            }
        }
        // Opened already counting this photo.
        auto opened = database_migrations::insert_session(conn, catalog, 1);
        if (!opened) {
            restore_flag();
            return std::unexpected(opened.error());
        }
        cache = IdentifySession{catalog, *opened, now_secs};
        return SessionChoice{*opened, catalog};
    });
}

} // namespace server

// The import session under which a photo posted by the Lightroom plug-in is filed: photos that
// keep arriving from one catalog at most 120 seconds apart share one "lr_plugin" session.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// The catalog of photos identified while no Lightroom catalog name is known.
inline constexpr std::string_view UNCLASSIFIED_CATALOG = "Non classé";

/// Whether photos may be filed under `UNCLASSIFIED_CATALOG`: true at start, set again whenever a
/// photo is filed there, cleared by the re-homing once none is left.
extern std::atomic<bool> UNCLASSIFIED_MAY_HOLD;

/// The session the identify road reuses, kept in the state (never stored).
struct IdentifySession {
    /// Catalog of the cached session; absent while the cache is empty.
    std::optional<std::string> catalog;
    std::int64_t id = 0;
    /// Seconds since 1970 at which the session last received a photo.
    std::uint64_t last_used_secs = 0;
};

/// Where a photo is filed.
struct SessionChoice {
    std::int64_t session_id = 0;
    std::string catalog;
};

/// The session and catalog of photo `lr_id`, run on the writer's connection `conn` inside the
/// caller's open transaction (none is opened here). A photo already stored with a session keeps
/// it; otherwise the cached session is reused when it belongs to the same catalog, was used at
/// most 120 s ago and the new-session flag (raised by an upload whose index is 1) is not set;
/// else a new session is opened, cached, and the flag cleared; the session's `image_count` then
/// grows by one. `upload_index` is the request's upload index; the handler has already turned
/// an index of 1 into the flag. A failing statement is returned as the database error (the
/// caller rolls back) and leaves the cache as it was.
Result<SessionChoice> resolve_session_for_identify(db::Connection& conn, const ServerState& state,
                                                   std::string_view lr_id,
                                                   std::optional<std::int64_t> upload_index);

/// `resolve_session_for_identify` at the time `now_secs` (seconds since 1970) instead of the
/// clock's.
Result<SessionChoice> resolve_session_for_identify_at(db::Connection& conn,
                                                      const ServerState& state,
                                                      std::string_view lr_id,
                                                      std::optional<std::int64_t> upload_index,
                                                      std::uint64_t now_secs);

/// The same choice for a photo whose stored session the caller has read already
/// (`stored_session`: the photo's `session_id`, nothing for a photo without a row or session).
Result<SessionChoice> choose_session_for_identify(db::Connection& conn, const ServerState& state,
                                                  std::optional<std::int64_t> stored_session);
/// `choose_session_for_identify` at the time `now_secs`.
Result<SessionChoice> choose_session_for_identify_at(db::Connection& conn,
                                                     const ServerState& state,
                                                     std::optional<std::int64_t> stored_session,
                                                     std::uint64_t now_secs);

} // namespace server

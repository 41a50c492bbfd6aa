// The database backups of the backup folder: listing, making one under the writer, deleting
// one, and staging one to replace the database at the next start.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>

namespace server {

class ServerState;

/// GET "/backup": {"backups": [...]}, newest first; an unlistable folder gives an empty list.
Result<Response> handle_backups_list(ServerState& state, const Request& request);

/// POST "/backup": `backup_create_answer` at the current time.
Result<Response> handle_backup_create(ServerState& state, const Request& request);

/// POST "/backup/delete": 400 "unknown backup" for a refused name, 500 with the system's text
/// when the file stays.
Result<Response> handle_backup_delete(ServerState& state, const Request& request);

/// POST "/backup/restore": stages the named backup beside the database; 400 "unknown backup",
/// 500 with the staging error's text (a file that is not a Wrenlo database among them).
Result<Response> handle_backup_restore(ServerState& state, const Request& request);

/// Whether a backup must wait at `now_secs`: a batch running or paused, or photo progress
/// reported less than 12 s before (or after) it.
bool backup_busy(const ServerState& state, std::uint64_t now_secs);

/// Makes "wrenlo-<now_secs>.duckdb" in the backup folder under the writer lock: 409
/// "busy_analyzing" (nothing written), 500 with the error's text, else 200 with the file.
Response backup_create_answer(ServerState& state, std::uint64_t now_secs);

} // namespace server

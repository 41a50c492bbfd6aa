// The phone's extract: the photos that hold at least one detection the phone is shown, the
// detection threshold that decides it, the one-photo membership test, and the short digest
// text of asset ids and revisions.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace server {
class ServerState;

/// The extract test over a photo aliased `i`: an EXISTS over its detections that are not
/// rejected and are visible, with one "?" for the detection threshold. Never fails.
std::string_view extract_sql();

/// The detection threshold as it stands now (the state's minimum detector confidence); 0.5
/// for a state without its application part.
float threshold(const ServerState& state);

/// Whether the photo `lr_id` belongs to the extract now, on a read connection of its own;
/// false for an unknown photo and on any failure.
bool in_extract(const ServerState& state, std::string_view lr_id);

/// The first 8 bytes of the SHA-256 of `bytes` as 16 lower-case hexadecimal digits.
std::string hex16(std::string_view bytes);

/// Test hook: when set and true for a read's name ("membership", "snapshot", "count",
/// "photos", "detections"), that statement fails as a database error would.
inline std::function<bool(std::string_view read)> failing_read_for_tests;

/// `conn.execute(sql, params)` for the read named `read` (see the hook above).
Result<db::QueryResult> run_read(db::Connection& conn, std::string_view read, std::string_view sql,
                                 const std::vector<db::Param>& params);

} // namespace server

// The test bench's grading routes: a source's stored analysis against its reference file, and
// the confirmations that write observed values into that file. Development mode only.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET "/testbench/compare?source=": {"photos": [{"boxPairs", "fields", "inObserved",
/// "inReference", "key", "lrId", "thumbVersion"}], "summary": {"failed", "ok", "photos",
/// "photosMissing", "photosNew", "unset"}, "thresholdUsed"}. 400 {"error"} without a source, 404
/// {"error":"unknown_source"}, 500 {"error"} for a reference file or a store that cannot be read;
/// 403 {"error":"testbench_off"} outside development mode.
Result<Response> get_testbench_compare(ServerState& state, const Request& request);

/// POST "/testbench/confirm" {"source", "key", "field", "pairIndex"?, "boxIndex"?, "value"?} (one
/// field), {"source", "key", "scope": "photo" | "unconfirm", "tab"} (a photo's open fields, or
/// its confirmed values dropped) or {"source", "scope": "all", "tab", "overwrite"} (every photo).
/// The reference file is rewritten (temporary file, then rename); {"changed", "ok": true}. 400 or
/// 404 {"error"} for a request the reference cannot take, 500 {"error"} when it cannot be read or
/// written; 403 {"error":"testbench_off"} outside development mode.
Result<Response> post_testbench_confirm(ServerState& state, const Request& request);

} // namespace server

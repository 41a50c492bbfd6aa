// The crash statistics of the embedded web view, as health and diagnostics report them.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace server {

/// {"count", "lastAction", "lastAt", "lastExitCode", "lastKind", "lastReason"}. The browser shell
/// shows the page in the user's own browser and has no web view of its own that could crash, so
/// the count is 0 and the rest null. Never fails.
nlohmann::json webview_crash_stats();

} // namespace server

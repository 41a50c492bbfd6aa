// The web view's crash statistics: none on the browser shell.
#include "desktop/diagnostics/webview_crashes.hpp"

#include <nlohmann/json.hpp>

namespace server {

nlohmann::json webview_crash_stats() {
    return {{"count", 0},          {"lastAction", nullptr},
            {"lastAt", nullptr},   {"lastExitCode", nullptr},
            {"lastKind", nullptr}, {"lastReason", nullptr}};
}

} // namespace server

// The preview-coverage route: the counting itself belongs to the thumbnail area.
#include "desktop/sources/preview_coverage_route.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/thumbnails/display_build.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace server {

// Answers the coverage request from the catalog path kept in the app state, and turns the two
// counts into a whole percentage. Failures share one body with status 200, so callers must look at
// "available", not at the status.
std::int64_t preview_pct(std::uint64_t previews, std::uint64_t total) {
    if (total < 1) return 0;
    // 1 of 8 is 12.5 and gives 13. There is no cap at 100: 3 of 2 gives 150.
    const double pct = std::round(static_cast<double>(previews) / static_cast<double>(total) * 100.0);
    if (std::isnan(pct)) return 0;
    // Casting a double beyond the int64 range is undefined, so values near the limit of about
    // 9.22e18 are clamped first.
    if (pct >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(pct);
}

Result<Response> handle_preview_coverage(ServerState& state, const Request&) {
    const std::string unavailable = nlohmann::json{{"available", false}}.dump();
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, unavailable);
    const std::optional<std::string> path = app->lr_catalog_path.get();
    if (!path || path->empty()) return Response::json(200, unavailable);
    // The handler already runs on a blocking thread: the catalog files are read here.
    const auto counts = preview_coverage(*path);
    if (!counts) return Response::json(200, unavailable);
    nlohmann::ordered_json answer;
    answer["available"] = true;
    answer["previews"] = counts->first;
    answer["total"] = counts->second;
    answer["pct"] = preview_pct(counts->first, counts->second);
    return Response::json(200, answer.dump());
}

} // namespace server

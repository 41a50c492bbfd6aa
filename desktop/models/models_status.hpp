// GET "/models/status": whether the required model set is complete and what an update costs.
#pragma once

#include "desktop/server/request.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace server {

/// The folder as the user would type it: under `home` as "~/...", else the plain path.
std::string folder_as_typed(const std::filesystem::path& folder, const std::filesystem::path& home);

/// True when `present` holds an id the previous call's set did not (never on the first call).
bool files_appeared(const std::set<std::string>& present);

/// The models folder and the extra folders searched for model files, as typed, without repeats.
std::vector<std::string> model_folders_as_typed();

/// 200 {"downloadBytes","insectIndex","missingCount","missingCritical","ready","resources",
/// "updateAvailable","updateBytes","updateCount","updateIds","service","modelFolders"}; "service"
/// is "none" when no resource service address is known. A required file present since the last
/// answer wakes the model loaders. Never answers an error.
Result<Response> handle_models_status(ServerState& state, const Request& request);

} // namespace server

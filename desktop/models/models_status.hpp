// GET "/models/status": whether the required model set is complete and what an update costs.
#pragma once

#include "desktop/models/file_stamp.hpp"
#include "desktop/server/request.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace server {

/// The folder as the user would type it: under `home` as "~/...", else the plain path.
std::string folder_as_typed(const std::filesystem::path& folder, const std::filesystem::path& home);

/// The stamp of each required file by id, where it is found; a file absent has no entry.
using ModelFileStamps = std::map<std::string, FileStamp>;

/// True when `now` holds a file the previous call's did not, or one whose stamp changed: a file
/// placed by hand or replaced (never on the first call). A file removed wakes nothing.
bool files_appeared(const ModelFileStamps& now);

/// The models folder and the extra folders searched for model files, as typed, without repeats.
std::vector<std::string> model_folders_as_typed();

/// 200 {"downloadBytes","insectIndex","missingCount","missingCritical","ready","resources",
/// "updateAvailable","updateBytes","updateCount","updateIds","service","modelFolders"}; "service"
/// is "none" when no resource service address is known. A required file present or replaced since
/// the last answer, downloaded or placed by hand, wakes the model loaders. Never answers an error.
Result<Response> handle_models_status(ServerState& state, const Request& request);

} // namespace server

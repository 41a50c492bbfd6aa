// Where the analysis pipeline's diagnostic dumps go: "analysis_diag" beside the database file.
#pragma once

#include <filesystem>

namespace server {

class ServerState;
struct AppState;

/// The dump folder of `app`: "analysis_diag" in the data folder (the parent of the thumbnails
/// folder, where the database file lies).
std::filesystem::path diag_dump_dir(const AppState& app);

/// The same for the state; an empty path for a state without a database.
std::filesystem::path diag_dump_dir(const ServerState& state);

} // namespace server

// The diagnostic dump folder.
#include "desktop/ingest/diag_dump_dir.hpp"

#include "desktop/server/app_state.hpp"

namespace server {

// Derives the folder from the thumbnails path alone: data/thumbs gives data/analysis_diag. The
// state overload first checks that an app exists.
std::filesystem::path diag_dump_dir(const AppState& app) {
    return app.thumbs_dir.parent_path() / "analysis_diag";
}

std::filesystem::path diag_dump_dir(const ServerState& state) {
    const AppState* app = state.app();
    return app == nullptr ? std::filesystem::path() : diag_dump_dir(*app);
}

} // namespace server

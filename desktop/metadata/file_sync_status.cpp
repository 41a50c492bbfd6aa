// The file-sync status of one photo, for the page.
#include "desktop/metadata/file_sync_status.hpp"

#include "desktop/metadata/file_sync.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> handle_file_sync_status(ServerState& state, const Request& request) {
    const std::optional<std::string_view> lr_id = request.param("lr_id");
    if (!lr_id) return Response::text(400, "missing path parameter `lr_id`");
    return Response::json(200, file_sync_status(state, *lr_id).dump());
}

} // namespace server

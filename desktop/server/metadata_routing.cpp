// The file-sync outcome of a photo.
#include "desktop/server/metadata_routing.hpp"

#include <nlohmann/json.hpp>

namespace server {

nlohmann::json file_sync_outcome(const ServerState&, std::string_view) {
    return nlohmann::json{{"status", "none"}, {"target", "none"}};
}

} // namespace server

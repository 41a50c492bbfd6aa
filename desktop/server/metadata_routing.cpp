// Metadata write-back as far as this build goes.
#include "desktop/server/metadata_routing.hpp"

#include "desktop/server/keyword_routing.hpp"

#include <nlohmann/json.hpp>

namespace server {

void route_metadata_with(ServerState&, std::string_view, bool, const MetaSettings*) {
    note_keyword_delivery_unavailable();
}

} // namespace server

// Metadata routing of one photo: the Lightroom, Apple Photos and file roads.
#include "desktop/server/keyword_routing.hpp"
#include "desktop/server/metadata_routing.hpp"

namespace server {

void route_metadata_with(ServerState&, std::string_view, bool, const MetaSettings*) {
    note_keyword_delivery_unavailable();
}

void route_metadata(ServerState& state, std::string_view lr_id) {
    route_metadata_with(state, lr_id, false, nullptr);
}

void route_metadata_forced(ServerState& state, std::string_view lr_id) {
    route_metadata_with(state, lr_id, true, nullptr);
}

} // namespace server

// Writing a photo's metadata back after its keywords changed, and the file-sync outcome the
// page shows. Metadata write-back is not part of this build: nothing is written yet.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>

namespace server {

class ServerState;
struct MetaSettings;

/// Writes the photo's metadata fields to the destination of its catalog kind (`settings` read
/// inside when absent). In this build it only logs, once per process, that keyword delivery is
/// not available.
void route_metadata_with(ServerState& state, std::string_view lr_id, bool force,
                         const MetaSettings* settings);

/// The photo's file-sync outcome {"status", "target"} (defined with the file targets, in
/// file_sync.cpp); a pending photo whose file is back is replayed first. Never fails.
nlohmann::json file_sync_outcome(const ServerState& state, std::string_view lr_id);

} // namespace server

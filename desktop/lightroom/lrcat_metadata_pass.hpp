// Refreshing the stored facts of known catalog photos without decoding any pixel: rating,
// label, camera facts, position and IPTC place, in tranches under the bulk-write gate.
#pragma once

#include "core/lrcat/photos.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace server {

class ServerState;

/// Photos per tranche: one writer hold each.
inline constexpr std::size_t LRCAT_META_TRANCHE = 1000;

/// Runs the pass over `candidates` for catalog `name` (file `path`) on behalf of the batch
/// `run_id`. In `metadata_mode` the batch's total/done and the processing progress follow the
/// pass. Waits while the batch is paused; stops when it is cancelled or replaced. Sends
/// "wrenlo://data-changed" after each tranche. Returns whether it ran to the end.
bool run_lrcat_metadata_pass(const ServerState& state,
                             const std::vector<lrcat::LrcatPhoto>& candidates,
                             const std::string& path, const std::string& name,
                             std::uint64_t run_id, bool metadata_mode);

} // namespace server

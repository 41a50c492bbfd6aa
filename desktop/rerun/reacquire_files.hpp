// The re-acquire run over photo files: one files job of a re-acquire request, each photo's file
// checked, re-read and analysed again in place, failures recorded in the skips report.
#pragma once

#include <string>
#include <vector>

namespace server {
class ServerState;

/// Runs the job as a batch of kind "reacquire" named `catalog`: obeys pause and cancel between
/// photos, records each photo that cannot be re-acquired ("unknown_photo", "source_missing",
/// "read_error", "decode_error") with source "reacquire", then checkpoints, writes the scan log
/// line, tells the page that data changed and dispatches the next job. Stops at once, leaving
/// the batch to it, when another batch takes the batch state over. Blocks; never fails.
void run_reacquire_files(const ServerState& state, std::string catalog,
                         std::vector<std::string> lr_ids);

} // namespace server

// What the folder scan and the loose-file ingest share at their end: the finish of their batch,
// and the companion signature of a photo's DxO sidecar read now.
#pragma once

#include <cstdint>
#include <string>

namespace server {

class ServerState;

/// CHECKPOINT (error ignored), `ScanProgress` idle, then, while `BatchState` still carries
/// `generation`: cancelled when its control is cancel, else done (with `done` = `total` when a
/// total is known), control back to run, and the next queued job dispatched. Never fails.
void finish_source_batch(const ServerState& state, std::uint64_t generation);

/// "mtime:size" of the .dop sidecar found for `path` now; "absent" when there is none or it
/// cannot be read.
std::string dop_sig_now(const std::string& path);

} // namespace server

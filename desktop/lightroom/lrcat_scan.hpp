// The direct analysis of a Lightroom Classic catalog: enumerate, retire photos deleted from
// Lightroom, narrow to the selection, refresh known facts, analyse from Lightroom's previews.
#pragma once

#include "core/lrcat/scope.hpp"

#include <string>

namespace server {

class ServerState;

/// Runs the scan of catalog `name` at `path` in work mode `work` ("all", "metadata",
/// "refresh", anything else: new and changed photos) over `selection` (none: whole catalog).
/// Everything it reports goes to the batch state, the processing progress, the scan log and
/// page events. A catalog it cannot read goes to the plug-in when that has it open, else the
/// batch is halted with the reason. Blocking.
void run_lrcat_scan(const ServerState& state, std::string name, std::string path,
                    std::string work, lrcat::LrSelection selection);

/// `run_lrcat_scan` on a detached thread; returns at once.
void spawn_lrcat_scan(const ServerState& state, std::string name, std::string path,
                      std::string work, lrcat::LrSelection selection);

} // namespace server

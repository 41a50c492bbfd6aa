// The optional insect species index: making sure it is installed and loaded.
#pragma once

#include "desktop/server/server_state.hpp"

#include <atomic>
#include <string_view>

namespace server {

/// Set while an ensure run is under way, so that a second one does nothing.
inline std::atomic<bool> INSECT_ENSURE_RUNNING{false};

/// Makes sure the insect index is installed and loaded; `reason` names the caller in the log.
/// Does nothing while another run is under way. A failure is logged as
/// "[insectes] <reason> echoue: <error>"; in this build the add-on cannot be installed, so every
/// run ends with that line. Never fails.
void ensure_insect_index(const ServerState& state, std::string_view reason);

} // namespace server

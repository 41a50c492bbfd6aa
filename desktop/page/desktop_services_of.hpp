// The desktop session a state's commands and routes use.
#pragma once

#include <memory>

namespace platform {
class DesktopServices;
} // namespace platform

namespace server {

class ServerState;

/// The desktop session of `state`: the one its options carry, else the system's. Never null.
std::shared_ptr<platform::DesktopServices> desktop_services(const ServerState& state);

} // namespace server

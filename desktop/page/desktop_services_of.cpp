// The desktop session of a state: its options' double in tests, the system's otherwise.
#include "desktop/page/desktop_services_of.hpp"

#include "desktop/platform/desktop_services.hpp"
#include "desktop/server/server_state.hpp"

namespace server {

std::shared_ptr<platform::DesktopServices> desktop_services(const ServerState& state) {
    if (state.options().desktop) return state.options().desktop;
    return platform::system_desktop_services();
}

} // namespace server

// GET "/system-icon?kind=apple|lightroom|folder&size=<px>": a system icon as PNG. This build has
// no icon source: every valid request answers 404 "no system icon".
#pragma once

#include "desktop/server/request.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// The icon size asked for `size`: 64 when absent, else held to 16–512 pixels.
std::uint32_t system_icon_size(std::optional<std::uint32_t> size);

/// The PNG bytes of the icon of `kind` at `size` pixels; nothing (no icon source here).
std::optional<std::vector<std::uint8_t>> system_icon_png(const std::string& kind,
                                                         std::uint32_t size);

Result<Response> handle_system_icon(ServerState& state, const Request& request);

} // namespace server

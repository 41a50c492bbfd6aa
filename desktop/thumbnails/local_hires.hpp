// POST "/thumbnail/{lr_id}/local-hires": the display image built on this machine, without
// Lightroom (cloud rendition, PhotoLab rendering, Lightroom preview cache, photo file or a
// remembered preview), each way within 15 seconds.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace server {

/// {"displayVersion","longEdge","lowRes","ok":true}, {"ok":false,"reason":"unavailable"} or
/// {"ok":false,"reason":"timeout","stage":…}.
Result<Response> handle_local_hires(ServerState& state, const Request& request);

/// Test hooks: the time limit of each way, and a step run on the build's thread before it
/// starts. Empty / zero restores the defaults.
struct LocalHiresHooks {
    std::chrono::milliseconds limit{0};
    std::function<void()> before_build;
};
void set_local_hires_hooks(LocalHiresHooks hooks);

/// The cloud way of the build: the long edge of the display image written from the Lightroom
/// cloud's rendition of an "lc:" photo, or nothing. The cloud link sits above the thumbnails, so
/// the route table installs it (at start-up, once); without it an "lc:" photo is unavailable.
using CloudDisplayHook =
    std::function<std::optional<std::uint32_t>(const ServerState& state, std::string_view lr_id)>;
void install_cloud_display(CloudDisplayHook hook);

} // namespace server

// The update channel of this build, named once at start from the first updater endpoint.
#pragma once

#include <string>
#include <string_view>

namespace server {

/// The channel an updater endpoint names: "staging" when it contains "staging.json", else
/// "beta" for "beta.json", else "private" for "private.json", else "prod". Never fails.
std::string_view channel_of_endpoint(std::string_view endpoint);

/// Sets the process-wide channel from an endpoint; only the first call of the process counts.
void set_update_channel_from_endpoint(std::string_view endpoint);

/// The channel set at start, or "prod" when none was set.
std::string update_channel();

} // namespace server

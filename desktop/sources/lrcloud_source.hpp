// Display images of Lightroom cloud photos, from the cloud's own renditions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace server {
class ServerState;
} // namespace server

namespace server::lrcloud_source {

/// The cloud API client of the connected account.
class Client;

/// The client of the connected cloud account; null when no account can connect (this build has
/// no cloud client, so always null).
std::shared_ptr<Client> client(const ServerState& state);

/// The long edge of the display image written from the cloud rendition of an "lc:" photo;
/// nothing for another id, a photo whose catalog has no cloud id, or without a client.
std::optional<std::uint32_t> build_display(const ServerState& state, std::string_view lr_id);

} // namespace server::lrcloud_source

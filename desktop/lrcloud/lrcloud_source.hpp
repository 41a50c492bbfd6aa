// Display images of Lightroom cloud photos, from the cloud's own renditions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace server {
class ServerState;

/// The private file a rendition passes through on its way to the display file.
std::filesystem::path temporary_display_path(const std::filesystem::path& thumbs_dir,
                                             std::string_view lr_id);

/// The long edge of the display image written from the cloud rendition of an "lc:" photo;
/// nothing for another id, a photo whose catalog has no cloud id, or without a client.
std::optional<std::uint32_t> build_display(const ServerState& state, std::string_view lr_id);

} // namespace server

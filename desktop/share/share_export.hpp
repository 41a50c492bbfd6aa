// GET /export-image/{lr_id}?edge=N: a large JPEG of a photo for a full-size share card, built
// afresh from its best local source in a private temporary folder.
#pragma once

#include "desktop/server/request.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

/// The long edge asked for is clamped to MIN_EDGE ... MAX_EDGE.
inline constexpr std::uint32_t MIN_EDGE = 1600;
inline constexpr std::uint32_t MAX_EDGE = 4096;

/// The "edge" value: Unicode white space around it ignored, an optional "+", then decimal
/// digits that fit 32 bits, clamped to MIN_EDGE ... MAX_EDGE. Nothing when absent, blank or
/// anything else.
std::optional<std::uint32_t> export_edge(std::optional<std::string_view> text);

/// False for ids of at least three characters beginning "ap:", "gp:" or "lc:" (photos held by
/// Apple Photos, Google Photos picks, Lightroom cloud); true otherwise.
bool has_local_source(std::string_view lr_id);

/// {"error": message} with that status: every refusal of the route.
Response refuse(int status, std::string_view message);

/// The JPEG ("image/jpeg", "no-store", "x-wrenlo-long-edge" = the long edge the builder wrote).
/// 400 "edge" for an unusable edge; 404 "no_image" for an unknown photo or a failed read; 404
/// "no_larger_source" for an id without local file or when no source could be built or read.
Result<Response> handle_export_image(ServerState& state, const Request& request);

} // namespace server

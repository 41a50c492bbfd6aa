// The page's one image route, GET "/thumbnail/{lr_id}" (plain, extra-small or display size), and
// POST "/thumbnail/{lr_id}/reveal", which shows the photo's file in the file manager.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace server {

/// "s=xs": the extra-small thumbnail, made on demand; "s=1": the thumbnail; otherwise the hi-res
/// rendering, the display file, the thumbnail, then the stored thumbnail path. 200 "image/jpeg"
/// (cacheable for a year when "v" is given, else "no-store"), or 404 "not found".
Result<Response> handle_thumbnail(ServerState& state, const Request& request);

/// Reveals the photo file, else its display file, else its thumbnail: {"ok": true}; 404
/// {"error": "thumbnail not found"} when none exists.
Result<Response> handle_reveal_thumbnail(ServerState& state, const Request& request);

/// The bytes of the thumbnail file that the photo's stored `thumbnail_path` points at (through a
/// read connection); nothing without a row, a path or a readable file.
std::optional<std::vector<std::uint8_t>> thumbnail_from_database(const ServerState& state,
                                                                 std::string_view lr_id);

/// The extra-small thumbnail: the cached file unless it is older than the thumbnail file, else
/// made from the thumbnail (fit in 96 x 96, triangle filter, quality 80) and cached; nothing
/// when there is no source or it fails.
std::optional<std::vector<std::uint8_t>> make_extra_small(const ServerState& state,
                                                          std::string_view lr_id);

} // namespace server

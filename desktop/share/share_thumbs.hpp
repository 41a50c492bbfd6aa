// GET, PUT and DELETE /share/thumbs/{id}: the page's small share images, each kept as its data
// URL text in the settings table under "share_thumb:" and the page's id.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// The longest data URL text stored.
inline constexpr std::size_t SHARE_THUMB_MAX_BYTES = 300'000;

/// The settings key of a thumbnail id: "share_thumb:" and the id, when the id has 1 to 64 bytes,
/// each an ASCII letter, a digit, "-" or "_"; nothing otherwise.
std::optional<std::string> share_thumb_key(std::string_view id);

/// The MIME type and decoded bytes of a data URL "data:<type>;base64,<data>" whose type is
/// exactly "image/png", "image/jpeg" or "image/webp" (no parameters) and whose data is strict
/// padded standard base64 (empty data gives no bytes); nothing for any other text. The image
/// itself is not looked at.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>>
share_thumb_bytes(std::string_view text);

/// GET: 200 with the stored type, "Cache-Control: no-cache" and the decoded bytes; 400 without a
/// body for a bad id; 404 without a body when nothing usable is stored (a failed read included).
Result<Response> handle_get_share_thumb(ServerState& state, const Request& request);

/// PUT {"url": data URL}: 200 {"ok": true}; 400 without a body for a bad id; 400 {"error":
/// "not_an_image"} for a "url" that is missing, not a text, longer than the limit or not an
/// accepted data URL; 500 {"error": "write_failed"}. An unchanged text is not written again.
Result<Response> handle_put_share_thumb(ServerState& state, const Request& request);

/// DELETE: 204, whether or not a row was deleted; 400 for a bad id; 500 when the statement
/// fails. No body in every case.
Result<Response> handle_delete_share_thumb(ServerState& state, const Request& request);

} // namespace server

// GET /v1/photos: the documents of many photos, by a list of ids or page by page for a catalog.
#pragma once

#include "desktop/server/request.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Most ids in one call, and most photos in one catalog page.
inline constexpr std::size_t MAX_IDS = 200;
inline constexpr std::uint64_t V1_MAX_PAGE = 200;

/// Runs where photo documents start to be built (listing and one photo); a test throws from it.
inline std::function<void()> before_photo_documents_for_tests;

/// The documents of `ids` in order as text, nothing for an id without a readable row. Fails only
/// when building threw (an internal fault), its text logged once after `route`, so that a partner
/// never takes a short page for a complete one nor a fault for a photo that is gone. Blocking.
Result<std::vector<std::optional<std::string>>>
photo_documents(const ServerState& state, const std::vector<std::string>& ids,
                std::string_view route);

/// GET "/v1/photos?ids=" → {"missing":[...],"photos":[...]}; "?catalog=&rev_after=&cursor=&limit="
/// → {"nextCursor":int|null,"photos":[...]}. 400 "too_many_ids" / "missing_selector", 500
/// "internal" when the documents or the catalog page could not be read (the cause logged), 400
/// plain text for a query that does not read. Never fails.
Result<Response> photos(ServerState& state, const Request& request);

} // namespace server

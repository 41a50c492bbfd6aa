// GET /v1/photos: the documents of many photos, by a list of ids or page by page for a catalog.
#pragma once

#include "desktop/server/request.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace server {

/// Most ids in one call, and most photos in one catalog page.
inline constexpr std::size_t MAX_IDS = 200;
inline constexpr std::uint64_t V1_MAX_PAGE = 200;

/// Runs where the documents of a listing start to be built; a test throws from it.
inline std::function<void()> before_photo_documents_for_tests;

/// GET "/v1/photos?ids=" → {"missing":[...],"photos":[...]}; "?catalog=&rev_after=&cursor=&limit="
/// → {"nextCursor":int|null,"photos":[...]}. 400 "too_many_ids" / "missing_selector", 500
/// "internal" when the documents or the catalog page could not be read (the cause logged), 400
/// plain text for a query that does not read. Never fails.
Result<Response> photos(ServerState& state, const Request& request);

} // namespace server

// A partner asking this program to show some photos, and the link that shows a photo in Havrel.
//
// POST /v1/open {"photoIds":[id],"focus"?} -> 200 {"count":n,"ok":true}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The link that reveals the photo in Havrel: through its Lightroom catalog when that catalog
/// has a path and a link to Havrel, else through the photo's Havrel reference. Nothing for an
/// unknown photo, a photo with neither, or a failing read.
std::optional<std::string> havrel_url_of(db::Connection& conn, std::string_view lr_id);

Result<Response> open_in_wrenlo(ServerState& state, const Request& request);

} // namespace server

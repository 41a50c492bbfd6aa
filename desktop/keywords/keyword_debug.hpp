// Reading back what Lightroom holds for a photo: ask the plug-in to dump the photo's keywords
// and fields, then read the report it posted.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// POST "/debug/dump-keywords" {"lr_id": text}: forgets the photo's last report and queues a
/// dump_keywords action; {"ok": true, "lr_id"}.
Result<Response> post_debug_dump_keywords(ServerState& state, const Request& request);
/// GET "/debug/lr-keywords/{lr_id}": {"fields", "keywords", "lr_id", "reported"}.
Result<Response> get_debug_lr_keywords(ServerState& state, const Request& request);

} // namespace server

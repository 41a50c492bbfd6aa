// A partner asks the library to refresh one of its sources by itself, or removes a photo it
// owns.
//
// POST   /v1/sources/{id}/sync {"photo_ids"?} (body optional)
//        -> 202 {"id","queueId","scope":"new","via":"lightroom_plugin"|"lrcat_direct"}
//        | 400 "bad_json" | 404 "source_not_found" | 409 "cannot_sync" {"reason"}
// DELETE /v1/photos/{id} -> 200 {"detections","photoId","removed"} | 403 "not_owner"
//        | 404 "photo_not_found" | 500 "remove_failed"
#pragma once

#include "desktop/server/request.hpp"

namespace server {

Result<Response> sync_source(ServerState& state, const Request& request);
Result<Response> delete_photo(ServerState& state, const Request& request);

} // namespace server

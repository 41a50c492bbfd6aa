// The body of POST /collections/sync: {"catalog": text, "collections": [{"lr_local_id",
// "name", "set_path", "kind", "lr_ids": [text]}]}, read whole or refused.
#pragma once

#include "core/collections/collection_input.hpp"
#include "desktop/server/request_readers.hpp"

#include <string>
#include <vector>

namespace server {

struct CollectionsSyncBody {
    std::string catalog; ///< "" when absent
    std::vector<collections::CollectionInput> collections;
};

/// The body of the request. Other keys are ignored. Refused with the body reader's answers: 415
/// without a JSON content type, 400 for text that is not JSON, 422 for a body that is not an
/// object, a member of the wrong type (null included), a collection without "lr_local_id", or a
/// key given twice in the body or in one collection.
Read<CollectionsSyncBody> read_collections_sync_body(const Request& request);

} // namespace server

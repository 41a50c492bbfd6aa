// GET "/batch": the batch state as JSON (with "chain").
// GET "/batch/processed-ids": {"count", "ids"}, the photos received in the current batch.
#pragma once

#include "desktop/server/request.hpp"

namespace server {

Result<Response> handle_get_batch(ServerState& state, const Request& request);
Result<Response> handle_batch_processed_ids(ServerState& state, const Request& request);

} // namespace server

// The replacement of a photo's detector boxes when it is analysed again (a re-run batch, or the
// refresh of a known photo whose pixels changed): the boxes nobody decided on are swapped for the
// fresh ones, everything the user kept or deleted stays as it is.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/inference/detector.hpp"

#include <cstdint>
#include <span>

namespace server {

/// In one transaction on the writer connection `conn`: deletes the photo's replaceable boxes
/// (`UNPRESERVED_SQL`), inserts the fresh boxes that lie over no preserved box and no zone the
/// user deleted (state 'to_review', no candidates, focus 'unknown', the detector's class name and
/// confidence, the photo's session), and stamps `images.analyzed_at`. After the commit one
/// "detections_changed" change is recorded for the photo. Fails with the database error of the
/// first failing statement or of the commit; the photo is then left as it was.
Result<void> rerun_replace_detections(db::Connection& conn, std::int64_t image_id,
                                      std::span<const inference::Detection> fresh);

} // namespace server

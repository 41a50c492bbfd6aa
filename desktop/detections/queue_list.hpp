// The review queue's answer of the detection list: one column-wise document for the page, each
// photo's fields once, each distinct top candidate once, detections referring to both by
// position.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/detections/detection_rows.hpp"

#include <nlohmann/json_fwd.hpp>

namespace server {

/// The "queue1" document of the queue statement's rows, keys in ascending byte order. Fails
/// with the text of the first row whose id, image id, photo key or state cannot be read.
Result<nlohmann::json> queue_document(const db::QueryResult& rows, const SpeciesNumbers& numbers);

} // namespace server

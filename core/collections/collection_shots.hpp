// The shots of one mirrored Lightroom collection: its members' identified detections made into
// one shot per photo, newest capture first.
#pragma once

#include "core/collections/shot_rows.hpp"
#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <string>
#include <vector>

namespace collections {

/// The statement of `collection_shots` (the collection id is its one parameter).
extern const std::string COLLECTION_SHOTS_SQL;

/// One shot per member photo with identified, not rejected detections: newest capture text
/// first, undated photos last, equal texts by `lr_id`. The shots carry no file name or folder.
/// A row that cannot be read is skipped. Fails with the database's error when the statement
/// cannot be prepared or run.
Result<std::vector<ShotRow>> collection_shots(db::Connection& conn,
                                              const std::string& collection_id);

} // namespace collections

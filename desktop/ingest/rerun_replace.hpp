// The replacement of a photo's detector boxes when it is analysed again (a re-run batch, or the
// refresh of a known photo whose pixels changed): the boxes nobody decided on are swapped for the
// fresh ones, everything the user kept or deleted stays as it is.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/writer_db.hpp"
#include "core/inference/detector.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace server {

/// One stored box to classify again.
struct RerunBoxRow {
    std::int64_t id = 0;
    float x = 0, y = 0, w = 0, h = 0;
    std::string animal_class;
};

/// The photo's automatic boxes still to review whose detector confidence is absent or reaches
/// `min_confidence`. Rows that cannot be read are skipped; a failing query gives none.
std::vector<RerunBoxRow> rerun_rows_to_classify(db::Connection& conn, std::int64_t image_id,
                                                float min_confidence);

/// What the replacement reads before its transaction: the photo's session and the fresh boxes
/// that lie over no preserved box and no zone the user deleted.
struct RerunReplacement {
    std::optional<std::int64_t> session_id;
    std::vector<inference::Detection> kept;
};
/// The reads of the replacement (on the writer, before the transaction); the database error of
/// the boxes read.
Result<RerunReplacement> rerun_replacement_read(db::Connection& conn, std::int64_t image_id,
                                                std::span<const inference::Detection> fresh);
/// The writes of the replacement inside the caller's transaction: the replaceable boxes
/// deleted, the kept ones inserted, `images.analyzed_at` stamped. The first failure is returned.
Result<void> rerun_replacement_write(db::Connection& conn, std::int64_t image_id,
                                     const RerunReplacement& replacement);

/// What a re-run photo's replacement did, filled by its grouped write.
struct RerunReplaced {
    std::optional<std::int64_t> image_id; ///< none: no such photo, nothing written
    bool replaced = false;                ///< the boxes were replaced and committed
    std::optional<Error> error;           ///< why they were not
    std::vector<RerunBoxRow> rows;        ///< the boxes to classify, read after the commit
};
/// The replacement of photo `lr_id` as its share of a grouped commit: `prepare` finds the
/// group's photos, their preserved and refused boxes and their kept boxes still to classify,
/// `check` takes its photo's share of it (or reads alone; a failure leaves the photo as it was
/// and never rolls a neighbour back), `together` swaps the boxes of every photo of the group in
/// one DELETE and one INSERT that returns the stored rows, the group's shared rows stamp the
/// photos analysed, and after the commit one "detections_changed" is journalled and `out.rows`
/// holds the boxes to classify (confidence at least `floor`), in the order a read of the photo's
/// boxes would give them. `out` and `boxes` must outlive it.
db::GroupedWrite rerun_replace_write(const std::string& lr_id, std::span<const inference::Detection> boxes,
                                     float floor, RerunReplaced& out);

/// In one transaction on the writer connection `conn`: deletes the photo's replaceable boxes
/// (`UNPRESERVED_SQL`), inserts the fresh boxes that lie over no preserved box and no zone the
/// user deleted (state 'to_review', no candidates, focus 'unknown', the detector's class name and
/// confidence, the photo's session), and stamps `images.analyzed_at`. After the commit one
/// "detections_changed" change is recorded for the photo. Fails with the database error of the
/// first failing statement or of the commit; the photo is then left as it was.
Result<void> rerun_replace_detections(db::Connection& conn, std::int64_t image_id,
                                      std::span<const inference::Detection> fresh);

} // namespace server

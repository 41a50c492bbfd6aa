// The rows one photo's species classification writes inside its transaction: candidates,
// deletions, gate marks and crop verdicts, each kind in one statement for all of the photo's
// boxes.
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/crop_quality/crop_quality.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/rows_by_id.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/models/breed_writeback.hpp"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace server {

/// Everything one photo's encoder pass decided, box by box (detection ids).
struct PhotoVerdicts {
    std::vector<std::pair<std::int64_t, crop_quality::CropQuality>> crops;
    std::unordered_set<std::int64_t> low_quality;
    /// Candidates JSON of the boxes that got some.
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    std::vector<VoteAnimal> votes;
    std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings;
    std::vector<BreedRow> breeds;
    /// Boxes the encoder found nothing in: deleted while still to review.
    std::vector<std::int64_t> empty;
    std::vector<std::int64_t> insect;
    std::vector<std::int64_t> blur;
};

/// Stores each box's candidates JSON (`boxes` says which rows may take them) and clears its
/// geo re-rank and insect gate, in one statement.
Result<void> write_box_candidates(db::Connection& conn, const db::RowsById& boxes,
                                  const std::vector<std::pair<std::int64_t, std::string>>& candidates);

/// Writes the verdicts in the caller's transaction, in this order: candidates (only on boxes
/// still without any), deletions, insect and blur gates, crop verdicts, low-quality gates.
/// Returns the first failing statement's error.
Result<void> write_photo_verdicts(db::Connection& conn, const PhotoVerdicts& verdicts);

} // namespace server

// The rows one photo's species classification writes inside its transaction: candidates,
// deletions, gate marks and crop verdicts, each kind in one statement for all of the photo's
// boxes; then what follows for the boxes that got candidates (photo vote, embeddings, breeds).
#pragma once

#include "core/bioclip/ranking.hpp"
#include "core/common/result.hpp"
#include "core/crop_quality/crop_quality.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/rows_by_id.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/ingest/breed_writeback.hpp"

#include <cstdint>
#include <string>
#include <string_view>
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
    /// Boxes the encoder found nothing in: deleted while still to review, else one more attempt.
    std::vector<std::int64_t> empty;
    std::vector<std::int64_t> insect;
    std::vector<std::int64_t> blur;
};

/// Stores each box's candidates JSON (`boxes` says which rows may take them) and clears its
/// geo re-rank and insect gate, in one statement.
Result<void> write_box_candidates(db::Connection& conn, const db::RowsById& boxes,
                                  const std::vector<std::pair<std::int64_t, std::string>>& candidates);

/// Writes the verdicts in the caller's transaction, in this order: candidates (only on boxes
/// still without any), deletions (one more attempt on the empty boxes kept), insect and blur
/// gates, crop verdicts, low-quality gates.
/// Returns the first failing statement's error.
Result<void> write_photo_verdicts(db::Connection& conn, const PhotoVerdicts& verdicts);

/// What follows the verdicts for the boxes that got candidates: their ids (the photo vote's)
/// and the embeddings kept for stacks; the breeds stay in the verdicts.
struct VerdictFollowUps {
    std::vector<std::int64_t> stored_ids;
    std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings;
};

/// The follow-ups of `verdicts`, taking its embeddings (those `keep_embeddings` would keep).
VerdictFollowUps follow_ups_of(bool stacks_enabled, PhotoVerdicts& verdicts);

/// Whether no statement of the follow-ups can fail on this input, so that they may share the
/// verdicts' transaction (a failed statement aborts it): texts the store takes (valid UTF-8
/// breeds), candidates that serialised (the vote writes them again), one embedding a box.
bool follow_ups_fit_transaction(const PhotoVerdicts& verdicts, const VerdictFollowUps& follow_ups);

/// In the caller's transaction, after the verdicts: the photo vote, the embeddings, the breeds.
/// Returns the first failure (the transaction is then aborted); logs nothing.
Result<void> write_follow_ups(db::Connection& conn, std::string_view lr_id,
                              const PhotoVerdicts& verdicts, const VerdictFollowUps& follow_ups);

/// The same outside a transaction, each on its own, so that one failing never stops the next;
/// a failed embedding store is logged durably.
void write_follow_ups_one_by_one(db::Connection& conn, std::string_view lr_id,
                                 const PhotoVerdicts& verdicts, VerdictFollowUps& follow_ups);

} // namespace server

// The rows of one photo's species classification, each kind in one statement.
#include "desktop/ingest/classify_verdicts.hpp"

#include "core/common/json_text.hpp"
#include "core/db/rows_by_id.hpp"
#include "core/stack_species/stack_species.hpp"
#include "desktop/ingest/bioclip_attempts.hpp"
#include "desktop/ingest/classify_writeback.hpp"

#include <algorithm>
#include <unordered_set>

namespace server {
namespace {

/// A box still without candidates ("[]" or empty means not classified yet).
constexpr std::string_view kVerdictUnclassified = "candidates IS NULL OR candidates IN ('', '[]')";

Result<void> verdict_step(const Result<std::int64_t>& done) {
    if (!done) return std::unexpected(done.error());
    return {};
}

} // namespace

Result<void> write_box_candidates(db::Connection& conn, const db::RowsById& boxes,
                                  const std::vector<std::pair<std::int64_t, std::string>>& candidates) {
    if (candidates.empty()) return {};
    std::vector<db::ByIdRow> rows;
    rows.reserve(candidates.size());
    for (const auto& [id, json] : candidates)
        rows.push_back(db::ByIdRow{id, {json}});
    const db::ByIdColumn columns[] = {{"candidates", "VARCHAR"}};
    return verdict_step(db::update_rows_by_id(conn, boxes, columns,
                                              "candidates_geo = NULL, insect_gated = FALSE", rows));
}

Result<void> write_photo_verdicts(db::Connection& conn, const PhotoVerdicts& v) {
    const db::RowsById unclassified{"detections", "id", kVerdictUnclassified};
    if (auto r = write_box_candidates(conn, unclassified, v.candidates); !r) return r;
    // Boxes deleted here take no crop verdict: when every empty box went, they leave the update.
    std::unordered_set<std::int64_t> deleted;
    if (!v.empty.empty()) {
        const db::RowsById to_review{
            "detections", "id",
            "COALESCE(manual, FALSE) = FALSE AND state = 'to_review' AND (candidates IS NULL OR "
            "candidates IN ('', '[]'))"};
        auto gone = db::delete_ids(conn, to_review, v.empty);
        if (!gone) return std::unexpected(gone.error());
        const std::unordered_set<std::int64_t> empty(v.empty.begin(), v.empty.end());
        if (*gone == static_cast<std::int64_t>(empty.size())) deleted = empty;
        // A box kept (the user decided on it) pays one attempt: once the budget is spent it
        // waits no more, where it would otherwise be classified again at every pass.
        if (deleted.empty())
            if (auto r = bump_bioclip_attempts_for_boxes(conn, v.empty); !r) return r;
    }
    // The gates mark the box as classified with nothing to show.
    const std::pair<const std::vector<std::int64_t>*, std::string_view> gates[] = {
        {&v.insect, "insect_gated = TRUE, candidates = '[]', candidates_geo = NULL"},
        {&v.blur, "blur_gated = TRUE, candidates = '[]', candidates_geo = NULL"}};
    for (const auto& [ids, sets] : gates)
        if (auto r = verdict_step(db::update_ids(conn, unclassified, sets, *ids)); !r) return r;
    const db::RowsById any{"detections"};
    std::vector<db::ByIdRow> rows;
    rows.reserve(v.crops.size());
    for (const auto& [id, q] : v.crops)
        if (!deleted.contains(id))
            rows.push_back(db::ByIdRow{
                id, {std::int64_t(q.long_px), double(q.sharpness), q.low_quality}});
    if (!rows.empty()) {
        const db::ByIdColumn columns[] = {{"crop_long_px", "BIGINT"},
                                          {"crop_sharpness", "DOUBLE"},
                                          {"low_quality", "BOOLEAN"}};
        if (auto r = verdict_step(db::update_rows_by_id(conn, any, columns, {}, rows)); !r)
            return r;
    }
    if (!v.low_quality.empty()) {
        std::vector<std::int64_t> low(v.low_quality.begin(), v.low_quality.end());
        std::sort(low.begin(), low.end());
        if (auto r = verdict_step(db::update_ids(
                conn, any, "low_quality_gated = TRUE, candidates = '[]', candidates_geo = NULL",
                low));
            !r)
            return r;
    }
    return {};
}

VerdictFollowUps follow_ups_of(bool stacks_enabled, PhotoVerdicts& v) {
    VerdictFollowUps out;
    out.stored_ids.reserve(v.candidates.size());
    for (const auto& [id, json] : v.candidates)
        out.stored_ids.push_back(id);
    out.embeddings = embeddings_to_keep(stacks_enabled, v.candidates, std::move(v.embeddings));
    v.embeddings.clear();
    return out;
}

bool follow_ups_fit_transaction(const PhotoVerdicts& v, const VerdictFollowUps& f) {
    // "null" stands for candidates that could not be written: the vote would meet them again.
    for (const auto& [id, json] : v.candidates)
        if (json == "null") return false;
    for (const BreedRow& row : v.breeds)
        if (!common::valid_utf8(row.record.label) || !common::valid_utf8(row.record.alternatives))
            return false;
    // The embeddings' key is the detection: a box twice would break it.
    std::unordered_set<std::int64_t> ids;
    for (const auto& [id, values] : f.embeddings)
        if (!ids.insert(id).second) return false;
    return true;
}

Result<void> write_follow_ups(db::Connection& conn, std::string_view lr_id, const PhotoVerdicts& v,
                              const VerdictFollowUps& f) {
    if (auto voted = photo_vote_apply(conn, lr_id, v.votes, f.stored_ids); !voted)
        return std::unexpected(voted.error());
    if (auto kept = stack_species::store_embeddings(conn, EMBEDDING_MODEL_TAG, f.embeddings); !kept)
        return kept;
    return store_breeds(conn, v.breeds);
}

void write_follow_ups_one_by_one(db::Connection& conn, std::string_view lr_id,
                                 const PhotoVerdicts& v, VerdictFollowUps& f) {
    // Each reports its own failure; one by one they are simply skipped here.
    (void)photo_vote_apply(conn, lr_id, v.votes, f.stored_ids);
    (void)keep_embeddings_if(true, conn, v.candidates, std::move(f.embeddings));
    (void)store_breeds(conn, v.breeds);
}

} // namespace server

// Refining a photo: identification runs with no lock held; every write then lands in one
// transaction, so a failure leaves the photo exactly as it was.
#include "desktop/detections/refine.hpp"

#include "core/bioclip/engine.hpp"
#include "core/db/transaction.hpp"
#include "core/inference/jpeg.hpp"
#include "core/journal/journal.hpp"
#include "desktop/detections/box_edit.hpp"
#include "desktop/ingest/detection_from_row.hpp"
#include "desktop/ingest/interactive_identification.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <vector>

namespace server {
namespace {

// Identifies a photo's stored boxes again and replaces their candidates. The handler looks up the
// photo and its thumbnail, then the work goes in three steps: read the boxes under the writer
// lock, identify them all in memory with the lock released, and take the lock again to write the
// outcome in one transaction. Boxes are read as corner points, and their ids tie each outcome back
// to its row. Any failure during identification ends the run before the first write.
struct RefineRow {
    std::int64_t id = 0;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::string animal_class;
};

constexpr std::string_view NOT_REFINED = "the boxes could not be identified again";

Response refine_error(int status, std::string_view text) {
    return Response::json(status, nlohmann::json{{"error", text}}.dump());
}

// Turns the stored corner and size into two corners: x 0.25 with width 0.5 gives x1 0.25 and x2
// 0.75.
Result<std::vector<RefineRow>> refine_rows(db::Connection& conn, std::int64_t image_id) {
    auto rows = conn.execute(
        "SELECT id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class FROM detections WHERE image_id = ?",
        {image_id});
    if (!rows) return std::unexpected(rows.error());
    std::vector<RefineRow> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto x = rows->get_double(r, 1), y = rows->get_double(r, 2);
        auto w = rows->get_double(r, 3), h = rows->get_double(r, 4);
        auto cls = rows->get_text(r, 5);
        // A box with a NULL in any of these columns is left out, so it is neither rewritten nor
        // counted.
        if (!id || !x || !y || !w || !h || !cls) continue;
        const auto fx = static_cast<float>(*x), fy = static_cast<float>(*y);
        out.push_back(RefineRow{*id, fx, fy, fx + static_cast<float>(*w),
                                fy + static_cast<float>(*h), std::move(*cls)});
    }
    return out;
}

// Each box lands in exactly one of identified and declined. The votes cover just the identified
// boxes that got at least one candidate.
struct Refined {
    std::vector<std::pair<std::int64_t, std::string>> identified;
    std::vector<std::int64_t> declined;
    std::vector<VoteAnimal> votes;
};

// All or nothing: the first box that fails discards the results of those before it. The shared
// pointer keeps the engine alive for the whole loop, even if the app lets go of it meanwhile.
Result<Refined> identify_refine_rows(const ServerState& state, const std::string& jpeg,
                                     const std::vector<RefineRow>& rows) {
    auto image = inference::decode_jpeg_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    if (!image) return std::unexpected(image.error());
    std::shared_ptr<bioclip::BioclipEngine> engine = state.app()->encoder.get();
    if (!engine) return fail(Errc::unavailable, "BioCLIP not ready");
    Refined out;
    for (const RefineRow& row : rows) {
        const inference::Detection det =
            detection_from_row(row.animal_class, row.x1, row.y1, row.x2, row.y2);
        auto identified = engine->identify_sync(image->pixels, image->width, image->height, det, 5);
        if (!identified) return std::unexpected(identified.error());
        // A box held back for insects stores no candidates and casts no vote; it is written
        // separately as gated.
        if (identified->held_back_for_insects) {
            out.declined.push_back(row.id);
            continue;
        }
        // The JSON must be made before the vote below moves the candidates away. An empty list is
        // still stored, and its box still counts as identified.
        out.identified.emplace_back(row.id, candidates_to_store(identified->candidates));
        if (!identified->candidates.empty())
            out.votes.push_back(
                VoteAnimal{row.animal_class, row.id, std::move(identified->candidates)});
    }
    return out;
}

// Writes identified boxes, then the photo vote, then declined boxes, and commits last.
Result<void> write_refined(db::Connection& conn, const std::string& lr_id, const Refined& refined) {
    auto txn = db::Transaction::begin(conn);
    if (!txn) return std::unexpected(txn.error());
    std::vector<std::int64_t> ids;
    for (const auto& [id, json] : refined.identified) {
        ids.push_back(id);
        // The gate flags are reset together with the candidates, so a box gated by an earlier pass
        // does not keep that mark beside its new result.
        auto done = txn->execute(
            "UPDATE detections SET candidates = ?, candidates_geo = NULL, insect_gated = FALSE, "
            "blur_gated = FALSE, low_quality_gated = FALSE WHERE id = ?",
            {json, id});
        if (!done) return std::unexpected(done.error());
    }
    // Runs on the connection that holds the open transaction, after the new candidates are in
    // place. It gets the ids of all identified boxes, including those without a vote.
    if (auto voted = photo_vote_apply(conn, lr_id, refined.votes, ids); !voted) {
        txn->rollback();
        return std::unexpected(voted.error());
    }
    // Candidates become an empty list, not NULL, and the other two gate flags keep their values.
    for (std::int64_t id : refined.declined) {
        auto done = txn->execute("UPDATE detections SET insect_gated = TRUE, candidates = '[]', "
                                 "candidates_geo = NULL WHERE id = ?",
                                 {id});
        if (!done) return std::unexpected(done.error());
    }
    return txn->commit();
}

} // namespace

// Takes the writer lock itself, once to read and once to write, so callers release theirs first.
// Exceptions thrown while identifying become an internal error; later ones pass through to the
// caller.
Result<std::size_t> refine_photo_boxes(const ServerState& state, std::int64_t image_id,
                                       const std::string& lr_id, const std::string& jpeg) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    std::vector<RefineRow> rows;
    {
        auto guard = app->db.writer.lock();
        auto read = refine_rows(guard.conn(), image_id);
        if (!read) return std::unexpected(read.error());
        rows = std::move(*read);
    }
    // With no usable box the answer is 0 before the engine is asked for, so this succeeds even
    // when none is loaded.
    if (rows.empty()) return 0;
    // Lives until the function returns, so it spans the writes as well as the identification.
    InteractiveIdentification busy(*app);
    Result<Refined> refined = [&]() -> Result<Refined> {
        try {
            return identify_refine_rows(state, jpeg, rows);
        } catch (const std::exception& e) {
            return fail(Errc::internal, e.what());
        }
    }();
    if (!refined) return std::unexpected(refined.error());
    auto guard = app->db.writer.lock();
    if (auto written = write_refined(guard.conn(), lr_id, *refined); !written)
        return std::unexpected(written.error());
    // These follow the commit but stay under the same guard, so no other holder of the writer lock
    // comes in between.
    store_iucn_for_images(guard.conn(), TaxonomyHandle{app->taxonomy_mutex, app->taxonomy},
                          {image_id});
    journal::record_change_for_image(guard.conn(), image_id, "analysis_done");
    // Declined boxes count as processed: two identified and one declined give 3.
    return refined->identified.size() + refined->declined.size();
}

Result<Response> handle_refine(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lr_id");
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    // A failed query and an unknown lr_id both leave this empty and end in the 404 below.
    std::optional<std::int64_t> image_id;
    std::optional<std::string> stored;
    {
        auto guard = app->db.writer.lock();
        auto rows = guard->execute("SELECT id, thumbnail_path FROM images WHERE lr_id = ?", {lr_id});
        if (rows && rows->row_count() > 0) {
            image_id = rows->get_int64(0, 0);
            stored = rows->get_text(0, 1);
        }
    }
    if (!image_id) return refine_error(404, "image not found");
    std::optional<std::string> jpeg = read_photo_thumbnail(
        state, lr_id, stored ? std::optional<std::string_view>(*stored) : std::nullopt);
    if (!jpeg) return refine_error(404, "thumbnail not found");
    try {
        auto processed = refine_photo_boxes(state, *image_id, lr_id, *jpeg);
        if (!processed) {
            // The store's and the runtime's texts name statements and files: the log keeps them.
            const Errc code = processed.error().code;
            // Other codes pass their text on with a 500, for example "BioCLIP not ready" when no
            // engine is loaded.
            if (code == Errc::database || code == Errc::internal || code == Errc::io)
                return failed_answer(NOT_REFINED, processed.error().message);
            return refine_error(500, processed.error().message);
        }
        return Response::json(200,
                              nlohmann::json{{"ok", true}, {"processed", *processed}}.dump());
    } catch (const std::exception& e) {
        return failed_answer(NOT_REFINED, e.what());
    }
}

} // namespace server

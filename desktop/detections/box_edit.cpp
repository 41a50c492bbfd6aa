// Box edits: the new box is stored first and answered for; the analyses that depend on the box
// follow from the stored thumbnail, each step under its own writer hold.
#include "desktop/detections/box_edit.hpp"

#include "core/bioclip/engine.hpp"
#include "core/bioclip/ranking.hpp"
#include "core/inference/jpeg.hpp"
#include "core/journal/journal.hpp"
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/ingest/focus_advanced_photo.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace server {
namespace {

// Room always left for the smallest box.
constexpr float kMinBoxSide = 0.005f;
// The furthest a top-left corner may go, 0.995, so that a side of 0.005 still ends at the frame's
// edge.
constexpr float kMaxBoxCorner = 1.0f - kMinBoxSide;

Response box_edit_answer(int status, nlohmann::json body) {
    return Response::json(status, body.dump());
}

// The detection's photo and state; nothing when the row cannot be read.
struct EditedRow {
    std::int64_t image_id = 0;
    std::string state;
};

// A NULL state becomes an empty string, which differs from "to_review", so such a box is edited
// without being classified again.
std::optional<EditedRow> edited_row(db::Connection& conn, std::int64_t id) {
    auto rows = conn.execute("SELECT image_id, state FROM detections WHERE id = ?", {id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto image_id = rows->get_int64(0, 0);
    if (!image_id) return std::nullopt;
    return EditedRow{*image_id, rows->get_text(0, 1).value_or(std::string())};
}

// A failed query, a missing row and a NULL cell all give nothing; callers can't tell them apart.
// The statement must take the id as its only parameter.
std::optional<std::string> text_cell(db::Connection& conn, std::string_view sql,
                                     std::int64_t id) {
    auto rows = conn.execute(sql, {id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_text(0, 0);
}

} // namespace

FrameBox read_frame_box(JsonFields& fields) {
    FrameBox box;
    box.x = static_cast<float>(fields.required_number("bbox_x"));
    box.y = static_cast<float>(fields.required_number("bbox_y"));
    box.w = static_cast<float>(fields.required_number("bbox_w"));
    box.h = static_cast<float>(fields.required_number("bbox_h"));
    return box;
}

FrameBox clamp_edited_box(float x, float y, float w, float h) {
    FrameBox box;
    box.x = std::min(std::clamp(x, 0.0f, 1.0f), kMaxBoxCorner);
    box.y = std::min(std::clamp(y, 0.0f, 1.0f), kMaxBoxCorner);
    // At the last corner, 1 - corner rounds to just under the minimum side: the upper bound
    // never goes below the lower one.
    box.w = std::clamp(w, kMinBoxSide, std::max(kMinBoxSide, 1.0f - box.x));
    box.h = std::clamp(h, kMinBoxSide, std::max(kMinBoxSide, 1.0f - box.y));
    return box;
}

Result<void> classify_box_from_image(const ServerState& state, const inference::RgbaImage& image,
                                     std::int64_t detection_id, const FrameBox& box,
                                     bool delete_embeddings) {
    AppState* app = state.app();
    // A missing application state or engine is a success with nothing written, so callers needn't
    // treat it as an error. The shared pointer keeps the engine alive for the whole ranking, even
    // if the slot lets go of it meanwhile.
    if (app == nullptr) return {};
    // The slot's lock only long enough to share the engine.
    std::shared_ptr<bioclip::BioclipEngine> engine = app->encoder.get();
    if (!engine) return {};
    // The engine expects a detection given by two corners, so the size is added to the corner: x
    // 0.2 with w 0.3 gives x2 0.5. Class and confidence are fixed values, as no detector run
    // stands behind this box.
    inference::Detection crop;
    crop.class_index = 0;
    crop.confidence = 1.0f;
    crop.x1 = box.x;
    crop.y1 = box.y;
    crop.x2 = box.x + box.w;
    crop.y2 = box.y + box.h;
    auto ranked =
        engine->classify_sync_unfiltered(image.pixels, image.width, image.height, crop, 6);
    if (!ranked) return std::unexpected(ranked.error());
    std::string json;
    // A failure to build the text is turned into an error result here, before anything has been
    // written.
    try {
        json = bioclip::to_json_text(*ranked);
    } catch (const std::exception& e) {
        return fail(Errc::internal, e.what());
    }
    // The writer is locked only now, after the slow ranking, so other writes aren't held up by it.
    // `candidates_geo` must be cleared with the same update: readers such as the batch targets
    // prefer it when it isn't empty, and an old list would hide the new candidates.
    auto guard = app->db.writer.lock();
    (void)guard->execute("UPDATE detections SET candidates = ?, candidates_geo = NULL WHERE id = ?",
                         {json, detection_id});
    // Stored embeddings were computed for the earlier crop, so a caller that moved the box asks
    // for their removal.
    if (delete_embeddings)
        (void)guard->execute("DELETE FROM detection_embeddings WHERE detection_id = ?",
                             {detection_id});
    return {};
}

Result<void> classify_box_from_thumbnail(const ServerState& state,
                                         std::span<const std::uint8_t> jpeg,
                                         std::int64_t detection_id, const FrameBox& box,
                                         bool delete_embeddings) {
    auto image = inference::decode_jpeg_bytes(jpeg);
    if (!image) return std::unexpected(image.error());
    return classify_box_from_image(state, *image, detection_id, box, delete_embeddings);
}

void refresh_box_analyses(const ServerState& state, std::string_view lr_id,
                          const inference::RgbaImage& image, std::optional<std::int64_t> reset_id) {
    AppState* app = state.app();
    if (app == nullptr) return;
    {
        auto guard = app->db.writer.lock();
        // The clearing has to come before the scoring below, which fills only boxes without a
        // score; a box keeping its old values would be passed over. Without `reset_id` nothing is
        // cleared and only missing values are filled in.
        if (reset_id)
            (void)guard->execute(
                "UPDATE detections SET aesthetics_score = NULL, focus_score = NULL, "
                "focus_label = NULL, focus_score_advanced = NULL, focus_label_advanced = NULL, "
                "focus_p_flou = NULL, focus_p_acceptable = NULL, eye_info = NULL WHERE id = ?",
                {*reset_id});
        store_aesthetics_for_image(guard.conn(), lr_id, image.pixels, image.width, image.height,
                                   true);
    }
    // Called after the block above has released the writer, so the focus analysis doesn't run
    // under that hold.
    compute_advanced_focus_for_image_with(state, lr_id, image.pixels, image.width, image.height,
                                          false);
}

// The file's bytes travel in a string, which is why `stored_thumbnail_image` casts them before
// decoding.
std::optional<std::string> read_photo_thumbnail(const ServerState& state, std::string_view lr_id,
                                                std::optional<std::string_view> stored) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto bytes = read_thumb_bytes(thumb_read_path(app->thumbs_dir, lr_id, stored));
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<inference::RgbaImage> stored_thumbnail_image(const ServerState& state,
                                                           std::int64_t image_id,
                                                           std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    std::optional<std::string> stored;
    {
        // The lock covers the path lookup alone; reading and decoding the file happen after it is
        // released.
        auto guard = app->db.writer.lock();
        stored = text_cell(guard.conn(), "SELECT thumbnail_path FROM images WHERE id = ?", image_id);
    }
    // The view points into `stored`, which stays alive through the call. A NULL path is passed on
    // as nothing, which selects the default path.
    std::optional<std::string> jpeg = read_photo_thumbnail(
        state, lr_id, stored ? std::optional<std::string_view>(*stored) : std::nullopt);
    if (!jpeg) return std::nullopt;
    auto image = inference::decode_jpeg_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()));
    if (!image) return std::nullopt;
    return std::move(*image);
}

Result<Response> handle_detection_bbox(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    // `sent` may come from missing or mistyped fields at this point; it must not be used before
    // `finish()` has accepted the body.
    const FrameBox sent = read_frame_box(fields);
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    const FrameBox box = clamp_edited_box(sent.x, sent.y, sent.w, sent.h);

    // Each database step takes and releases the writer in its own block, which lets other writers
    // in between. The helpers called further down lock it themselves, so no guard may still be
    // held when they run.
    std::optional<EditedRow> row;
    {
        auto guard = app->db.writer.lock();
        row = edited_row(guard.conn(), *id);
    }
    if (!row) return box_edit_answer(404, {{"ok", false}, {"error", "detection not found"}});
    // An unreadable photo id leaves this empty and doesn't stop the edit: the update needs only
    // the detection's id.
    std::string lr_id;
    {
        auto guard = app->db.writer.lock();
        lr_id = text_cell(guard.conn(), "SELECT lr_id FROM images WHERE id = ?", row->image_id)
                    .value_or(std::string());
    }
    {
        // This is the one write whose failure is reported to the client. Returning here also skips
        // the refresh and the journal entry, since nothing has changed.
        auto guard = app->db.writer.lock();
        auto updated = guard->execute(
            "UPDATE detections SET bbox_x = ?, bbox_y = ?, bbox_w = ?, bbox_h = ? WHERE id = ?",
            {double{box.x}, double{box.y}, double{box.w}, double{box.h}, *id});
        if (!updated) {
            // The database's text names the statement: the log keeps it, the page a sentence.
            stderr_line("[wrenlo] the box could not be saved: " + updated.error().message);
            return box_edit_answer(500, {{"ok", false}, {"error", "the box could not be saved"}});
        }
    }
    // The box is stored and answered for: what follows only refreshes derived values.
    try {
        // Without a readable thumbnail the refresh is skipped, and an exception inside it is
        // dropped: the box is already saved, so the answer remains a success.
        if (auto image = stored_thumbnail_image(state, row->image_id, lr_id)) {
            refresh_box_analyses(state, lr_id, *image, *id);
            // Only a box still to review gets new candidates, judged by the state read before the
            // update. A box in another state keeps its candidates and embeddings, though its
            // scores were refreshed above.
            if (row->state == "to_review")
                (void)classify_box_from_image(state, *image, *id, box, true);
        }
    } catch (const std::exception&) {
    }
    {
        // Recorded after the refresh, so whoever reacts to the entry finds the derived values
        // already updated. It is also written when the refresh was skipped or failed, because the
        // box itself did change.
        auto guard = app->db.writer.lock();
        journal::record_change_for_image(guard.conn(), row->image_id, "detections_changed");
    }
    return box_edit_answer(200, {{"ok", true}});
}

} // namespace server

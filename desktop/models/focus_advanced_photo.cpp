// Advanced focus of one photo: read its boxes, score them with no lock held, write the verdicts
// in one transaction.
#include "desktop/models/focus_advanced_photo.hpp"

#include "core/applog/applog.hpp"
#include "core/db/transaction.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/perf_metrics.hpp"

#include <fmt/core.h>

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace server {

namespace {

// A detection's row id with its box; the id leads the verdict back to the same row once scoring is
// over.
struct FocusBoxRow {
    std::int64_t id = 0;
    focus_advanced::Box box;
};

// The photo's boxes still to score; nothing when the photo has no row or a query fails.
std::optional<std::vector<FocusBoxRow>>
focus_boxes_to_score(db::Connection& conn, std::string_view lr_id, float floor, bool rescore) {
    auto photo = conn.execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
    if (!photo || photo->row_count() == 0) return std::nullopt;
    auto image_id = photo->get_int64(0, 0);
    if (!image_id) return std::nullopt;
    // A box without a detector confidence always qualifies; the others must reach the floor. With
    // a floor of 0.5, confidences NULL, 0.4 and 0.7 select the first and the third. With
    // `rescore`, boxes already scored but lacking eye information are taken as well.
    auto rows = conn.execute(
        rescore ? "SELECT id, bbox_x, bbox_y, bbox_w, bbox_h FROM detections WHERE image_id = ? "
                  "AND (focus_score_advanced IS NULL OR eye_info IS NULL) "
                  "AND (rtdetr_confidence IS NULL OR rtdetr_confidence >= ?)"
                : "SELECT id, bbox_x, bbox_y, bbox_w, bbox_h FROM detections WHERE image_id = ? "
                  "AND focus_score_advanced IS NULL "
                  "AND (rtdetr_confidence IS NULL OR rtdetr_confidence >= ?)",
        {*image_id, static_cast<double>(floor)});
    if (!rows) return std::nullopt;
    std::vector<FocusBoxRow> out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto x = rows->get_double(r, 1);
        auto y = rows->get_double(r, 2);
        auto w = rows->get_double(r, 3);
        auto h = rows->get_double(r, 4);
        // A row with a missing coordinate cannot be scored and is left out; the other boxes of the
        // photo go on.
        if (!id || !x || !y || !w || !h) continue;
        out.push_back({*id,
                       {static_cast<float>(*x), static_cast<float>(*y), static_cast<float>(*w),
                        static_cast<float>(*h)}});
    }
    return out;
}

// All verdicts of the photo or none: the first failing update rolls the whole write back.
void store_focus_verdicts(
    db::Connection& conn,
    const std::vector<std::pair<std::int64_t, focus_advanced::FocusAdvancedResult>>& scored) {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return;
    for (const auto& [id, result] : scored) {
        // Stays empty when the result carries no eye information; such a box is picked again by a
        // run with `rescore`.
        std::optional<std::string> eyes;
        if (result.eye_info) eyes = focus_advanced::eye_info_json(*result.eye_info);
        // Filling focus_score_advanced is what takes a box out of the selection in
        // focus_boxes_to_score. A box deleted since it was read matches no row, which SQL does not
        // treat as an error.
        auto done = tx->execute(
            "UPDATE detections SET focus_score_advanced = ?, focus_label_advanced = ?, "
            "focus_p_flou = ?, focus_p_acceptable = ?, eye_info = ? WHERE id = ?",
            {static_cast<double>(result.p_net), result.label, static_cast<double>(result.p_flou),
             static_cast<double>(result.p_acceptable), eyes, id});
        if (!done) return;
    }
    (void)tx->commit();
}

} // namespace

// Works in three steps: the boxes are read under the writer lock, scored without it, and the
// verdicts stored under it again. It returns silently when the add-on is off, no engine is loaded
// or nothing could be scored.
void compute_advanced_focus_for_image_with(const ServerState& state, std::string_view lr_id,
                                           std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, bool rescore) {
    AppState* app = state.app();
    if (!app) return;
    if (!app->settings.with([](const ServerSettings& s) { return s.focus_advanced_enabled; }))
        return;
    // The shared pointer keeps this engine alive through the scoring, even if an installation puts
    // another one in its place meanwhile.
    const std::shared_ptr<focus_advanced::FocusAdvancedEngine> engine = app->focus_engine.get();
    if (!engine) return;
    // Both values are read in one visit to the settings and used for the whole photo, so a change
    // made during scoring applies from the next photo on.
    const auto [detect_eyes, floor] = app->settings.with([](const ServerSettings& s) {
        return std::pair{s.focus_advanced_eye_enabled, s.rtdetr_min_confidence};
    });

    std::optional<std::vector<FocusBoxRow>> boxes;
    {
        auto writer = app->db.writer.lock();
        boxes = focus_boxes_to_score(writer.conn(), lr_id, floor, rescore);
    }
    if (!boxes) return;

    // Scoring runs with no lock held.
    std::vector<std::pair<std::int64_t, focus_advanced::FocusAdvancedResult>> scored;
    // Times are summed over the scored boxes of the photo: two boxes taking 3 ms and 4 ms for the
    // mask are logged as mask_ms=7.0.
    double eye_ms = 0, saliency_ms = 0, mask_ms = 0, features_ms = 0, score_ms = 0;
    for (const auto& row : *boxes) {
        auto result = engine->score_detection(rgba, width, height, row.box, detect_eyes);
        // One failing box does not stop the others. It gets no verdict, so its columns keep their
        // values and a later backfill can choose it again.
        if (!result) continue;
        eye_ms += result->eye_detection_ms;
        saliency_ms += result->saliency_ms;
        mask_ms += result->mask_ms;
        features_ms += result->features_ms;
        score_ms += result->score_ms;
        scored.emplace_back(row.id, std::move(*result));
    }
    // Avoids taking the writer lock and opening a transaction with nothing to write.
    if (scored.empty()) return;

    {
        auto writer = app->db.writer.lock();
        store_focus_verdicts(writer.conn(), scored);
    }
    perf_log(fmt::format("stage=focus_advanced lr_id={} eye_detection_ms={:.1f} saliency_ms={:.1f} "
                         "mask_ms={:.1f} features_ms={:.1f} score_ms={:.1f}",
                         lr_id, eye_ms, saliency_ms, mask_ms, features_ms, score_ms));
}

namespace {

// Gathers the ids first and then handles the photos in sequence, each with its own read, scoring
// and write, so an interrupted run keeps the photos already stored.
void run_focus_advanced_backfill(const ServerState& state, bool rescore) {
    AppState* app = state.app();
    if (!app) return;
    // Its destructor resets the running flag on normal return and during unwinding alike, so a new
    // backfill can start afterwards.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{app->focus_backfill_running};
    std::vector<std::string> photos;
    {
        // Must be released before the loop below, because compute_advanced_focus_for_image_with
        // takes the same writer lock for each photo.
        auto writer = app->db.writer.lock();
        // DISTINCT gives a photo once however many of its boxes wait. The confidence floor is not
        // applied here but per photo in focus_boxes_to_score, so a listed photo may turn out to
        // have no box to score.
        auto rows = writer->execute(
            rescore ? "SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = "
                      "i.id WHERE d.focus_score_advanced IS NULL OR d.eye_info IS NULL"
                    : "SELECT DISTINCT i.lr_id FROM images i JOIN detections d ON d.image_id = "
                      "i.id WHERE d.focus_score_advanced IS NULL");
        // A failed query leaves the list empty; the run then logs zero photos and ends.
        if (rows)
            for (std::size_t r = 0; r < rows->row_count(); ++r)
                if (auto id = rows->get_text(r, 0)) photos.push_back(std::move(*id));
    }
    applog::durable(fmt::format("[focus-avance] reprise: {} photo(s)", photos.size()));
    std::size_t decoded = 0;
    for (const auto& lr_id : photos) {
        auto image = decode_plain_thumbnail(app->thumbs_dir, lr_id);
        if (!image) continue;
        compute_advanced_focus_for_image_with(state, lr_id, image->pixels, image->width,
                                              image->height, rescore);
        // Counts the photos whose thumbnail was decoded and handed on, whether or not a verdict
        // was stored.
        ++decoded;
    }
    applog::durable(fmt::format("[focus-avance] reprise terminee: {} photo(s)", decoded));
}

} // namespace

void spawn_focus_advanced_backfill(const ServerState& state, bool rescore) {
    AppState* app = state.app();
    // The flag is claimed here, before the thread exists, so a second call arriving before the
    // thread starts running is already turned away.
    if (!app || app->focus_backfill_running.exchange(true)) return;
    try {
        // `state` is copied into the thread, since the caller's reference may be gone before the
        // work ends.
        std::thread([state, rescore] { run_focus_advanced_backfill(state, rescore); }).detach();
    } catch (const std::system_error&) {
        // std::thread throws system_error when no thread can be started; Release never ran in that
        // case, so the claim is undone here.
        app->focus_backfill_running.store(false);
    }
}

} // namespace server

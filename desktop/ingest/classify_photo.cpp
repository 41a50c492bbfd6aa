// Species classification of one photo.
#include "desktop/ingest/classify_photo.hpp"

#include "core/aesthetics/aesthetics.hpp"
#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/crop_quality/crop_quality.hpp"
#include "core/db/writer_db.hpp"
#include "core/journal/journal.hpp"
#include "desktop/ingest/detection_from_row.hpp"
#include "desktop/ingest/stored_box.hpp"
#include "desktop/geography/geo_verdicts_refresh.hpp"
#include "core/trips/placement.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/aesthetics_store.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/ingest/bioclip_attempts.hpp"
#include "desktop/ingest/breed_writeback.hpp"
#include "desktop/ingest/classify_ahead.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/ingest/classify_verdicts.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/server/console.hpp"
#include "desktop/ingest/focus_advanced_photo.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/ingest/skip_log.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_set>

namespace server {
namespace {

using ClassifyClock = std::chrono::steady_clock;

double classify_ms_since(ClassifyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(ClassifyClock::now() - start).count();
}

/// A stored box waiting for species candidates.
struct BoxToClassify {
    std::int64_t id = 0;
    float x = 0, y = 0, w = 0, h = 0;
    std::string animal_class;
    std::optional<std::string> focus_label_advanced;

    inference::Detection detection() const {
        return detection_from_row(animal_class, x, y, x + w, y + h);
    }
};

struct PhotoBoxes {
    std::int64_t image_id = 0;
    std::vector<BoxToClassify> boxes;
};

/// Which of a photo's boxes wait for species candidates (never NULL).
constexpr std::string_view kBoxToClassify =
    "COALESCE(COALESCE(manual, FALSE) = FALSE "
    "AND (rtdetr_confidence IS NULL OR rtdetr_confidence >= ?) "
    "AND (candidates IS NULL OR candidates IN ('', '[]')) "
    "AND NOT COALESCE(insect_gated, FALSE) AND NOT COALESCE(blur_gated, FALSE) "
    "AND NOT COALESCE(low_quality_gated, FALSE), FALSE)";

/// Columns 0-6 of a box read: id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class,
/// focus_label_advanced. Nothing for a row that cannot be read (left for another pass).
std::optional<BoxToClassify> box_to_classify(const db::QueryResult& rows, std::size_t r) {
    auto box = stored_box(rows, r);
    auto cls = rows.get_text(r, 5);
    if (!box || !cls) return std::nullopt;
    return BoxToClassify{box->id,        float(box->x), float(box->y), float(box->w),
                         float(box->h),  std::move(*cls), rows.get_text(r, 6)};
}

/// What one read of a photo's boxes gives the species stage: the boxes still without a score,
/// and the boxes to classify (the photo's id with them; nothing without an image row or a box).
struct PhotoBoxRead {
    std::vector<AestheticsRow> unscored;
    std::optional<PhotoBoxes> to_classify;
};

/// The photo's boxes in one read, for both the missing scores and the boxes to classify; by the
/// id of its row when the caller knows it (a lookup of the boxes alone), else by its lr_id.
PhotoBoxRead read_photo_boxes(const AppState& app, std::string_view lr_id,
                              std::optional<std::int64_t> image_id, float min_confidence) {
    auto reader = app.db.read_pool.lock();
    // Reads kept prepared: each analysed photo runs one.
    static const std::string columns = fmt::format(
        "SELECT id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class, focus_label_advanced, image_id, "
        "COALESCE(rtdetr_confidence, 1.0), aesthetics_score IS NULL, {} FROM detections ",
        kBoxToClassify);
    static const std::string by_lr_id =
        columns + "WHERE image_id = (SELECT id FROM images WHERE lr_id = ?) ORDER BY id";
    static const std::string by_id = columns + "WHERE image_id = ? ORDER BY id";
    auto rows = image_id ? reader->execute_kept(by_id, {double(min_confidence), *image_id})
                         : reader->execute_kept(by_lr_id, {double(min_confidence), lr_id});
    PhotoBoxRead out;
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto box = stored_box(*rows, r);
        auto confidence = rows->get_double(r, 8);
        if (box && confidence && rows->get_bool(r, 9).value_or(false))
            out.unscored.push_back(
                {box->id,
                 {float(box->x), float(box->y), float(box->w), float(box->h)},
                 float(*confidence)});
        if (!rows->get_bool(r, 10).value_or(false)) continue;
        if (!out.to_classify) {
            // The photo's id as the first selected row gives it.
            auto image_id = rows->get_int64(r, 7);
            if (!image_id) return PhotoBoxRead{std::move(out.unscored), std::nullopt};
            out.to_classify = PhotoBoxes{*image_id, {}};
        }
        if (auto box = box_to_classify(*rows, r)) out.to_classify->boxes.push_back(std::move(*box));
    }
    return out;
}

void score_missing_aesthetics(const ServerState& state, std::string_view lr_id,
                              std::span<const AestheticsRow> rows,
                              std::span<const std::uint8_t> pixels, std::uint32_t width,
                              std::uint32_t height) {
    AppState& app = *state.app();
    if (rows.empty()) return;
    const auto start = ClassifyClock::now();
    std::vector<std::pair<std::int64_t, aesthetics::AestheticsScore>> scores;
    scores.reserve(rows.size());
    for (const AestheticsRow& row : rows)
        scores.emplace_back(row.id, aesthetics::score_detection(pixels, width, height, row.box,
                                                                row.confidence));
    std::size_t changed = 0;
    {
        auto guard = app.db.writer.lock();
        changed = write_aesthetics(guard.conn(), scores, true).value_or(0);
    }
    if (changed > 0)
        perf_log(fmt::format("stage=focus_simple ms={:.1f} lr_id={}", classify_ms_since(start),
                             lr_id));
}

} // namespace

Result<void> store_classified_photo(const ServerState& state, std::string_view lr_id,
                                    std::int64_t image_id, PhotoVerdicts& v) {
    AppState& app = *state.app();
    const TaxonomyHandle taxonomy{app.taxonomy_mutex, app.taxonomy};
    // The verdicts share one transaction and one writer hold with the photos other workers
    // finish at the same moment; the vote, embeddings and breeds join them when none of their
    // statements can fail on this input (a failed statement aborts the whole transaction), and
    // with them the rarity scores and the journal row, so that the photo takes one commit.
    VerdictFollowUps follow_ups = follow_ups_of(app.stack_settings.enabled(), v);
    bool follow_ups_inside = follow_ups_fit_transaction(v, follow_ups);
    bool follow_ups_failed = false;
    db::GroupedWrite write;
    write.write = [&](db::Connection& conn) -> Result<void> {
        follow_ups_failed = false;
        if (auto verdicts = write_photo_verdicts(conn, v); !verdicts) return verdicts;
        if (!follow_ups_inside) return {};
        auto followed = write_follow_ups(conn, lr_id, v, follow_ups);
        if (followed) followed = store_iucn_for_image_in_transaction(conn, taxonomy, image_id);
        follow_ups_failed = !followed;
        return followed;
    };
    write.after_commit = [&](db::Connection& conn) {
        if (follow_ups_inside) return;
        write_follow_ups_one_by_one(conn, lr_id, v, follow_ups);
        store_iucn_for_images(conn, taxonomy, {image_id});
    };
    // With everything in the transaction the photo's row joins it; readers are still woken only
    // after the commit. Otherwise journalled after the commit and the steps above, with the
    // photos of the same group in one go.
    journal::note_change(write, lr_id, journal::analysis_done);
    if (follow_ups_inside) write.changes_in_transaction = &journal::noted_changes_in_transaction;
    auto written = app.db.writer.write_grouped(write);
    if (!written && follow_ups_failed) {
        // The verdicts alone then, the rest after their commit one by one: a failure there never
        // loses the candidates.
        applog::durable(fmt::format("classification of photo {}: vote, embeddings, breeds or "
                                    "rarity written one by one after their failure: {}",
                                    applog::escape_control(lr_id), written.error().message));
        follow_ups_inside = false;
        write.changes_in_transaction = nullptr;
        written = app.db.writer.write_grouped(write);
    }
    return written;
}

PhotoClassification classify_image_rgba(const ServerState& state, std::string_view lr_id,
                                        std::span<const std::uint8_t> pixels, std::uint32_t width,
                                        std::uint32_t height, std::optional<float> min_confidence,
                                        double decode_ms,
                                        std::optional<std::string_view> prep_label,
                                        ClassifiedAhead* ahead) {
    AppState* app = state.app();
    if (app == nullptr) return PhotoClassification::nothing_to_do;
    std::shared_lock analysis(app->removal_gate);
    const ServerSettings settings = app->settings.get();
    const float minimum = min_confidence.value_or(settings.rtdetr_min_confidence);

    std::optional<std::int64_t> image_id;
    if (ahead) image_id = ahead->image_id;
    PhotoBoxRead read = read_photo_boxes(*app, lr_id, image_id, minimum);
    score_missing_aesthetics(state, lr_id, read.unscored, pixels, width, height);
    // The advanced focus may mark boxes blurry, which the selection reads: with its engine
    // loaded, the boxes are selected again after it.
    const bool focus_may_mark = app->focus_engine.get() != nullptr;
    compute_advanced_focus_for_image_with(state, lr_id, pixels, width, height, false);

    auto photo = focus_may_mark ? read_photo_boxes(*app, lr_id, image_id, minimum).to_classify
                                : std::move(read.to_classify);
    if (!photo || photo->boxes.empty()) return PhotoClassification::nothing_to_do;

    std::shared_ptr<bioclip::BioclipEngine> engine = app->encoder.get();
    if (ahead) ahead->arrive();
    if (ahead && !ahead->serves(engine.get(), pixels, width, height)) ahead = nullptr;
    PhotoVerdicts v;
    for (const BoxToClassify& box : photo->boxes) {
        std::optional<crop_quality::CropQuality> measured;
        if (ahead) measured = ahead->quality_of(box.detection());
        const crop_quality::CropQuality q =
            measured ? *measured : crop_quality::assess(pixels, width, height, box.detection());
        if (settings.low_quality_gate_enabled && q.low_quality) v.low_quality.insert(box.id);
        v.crops.emplace_back(box.id, q);
    }
    if (!engine) return PhotoClassification::nothing_to_do;
    const bool focus_gate = settings.focus_advanced_gate_enabled;

    auto shared_pixels =
        ahead ? ahead->pixels
              : std::make_shared<const common::PixelBytes>(pixels.begin(), pixels.end());
    const auto start = ClassifyClock::now();
    bioclip::ClassifyTimings sums;
    for (const BoxToClassify& box : photo->boxes) {
        if (focus_gate && box.focus_label_advanced == std::optional<std::string>("blurry")) {
            v.blur.push_back(box.id);
            continue;
        }
        if (v.low_quality.contains(box.id)) continue;
        const inference::Detection detection = box.detection();
        std::optional<bioclip::IdentifyProfile> known;
        if (ahead) known = ahead->take(detection);
        // Only an encoder call gives way to interactive work.
        for (int i = 0; !known && i < 200 && app->classify_pause.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto outcome = known ? ClassifyOutcome(std::move(*known))
                             : classify_bounded(state, engine, shared_pixels, width, height,
                                                detection, 5);
        if (!outcome) {
            const ClassifyFail& fail = outcome.error();
            stderr_line(fmt::format("[wrenlo] bioclip resume classify {}: {}", lr_id, fail.message));
            if (fail.kind == ClassifyFail::Kind::Error) {
                auto guard = app->db.writer.lock();
                (void)bump_bioclip_attempts_for_boxes(guard.conn(), std::span(&box.id, 1));
                continue;
            }
            if (fail.kind == ClassifyFail::Kind::Off) {
                halt_batch(state, "species_id_off",
                           "L'analyse s'arrête au lieu de continuer sans identification : elle "
                           "remplacerait des espèces déjà trouvées par des zones sans nom.");
                break;
            }
            continue;
        }
        sums.preprocess_ms += outcome->timings.preprocess_ms;
        sums.encode_ms += outcome->timings.encode_ms;
        sums.search_ms += outcome->timings.search_ms;
        if (outcome->identified.held_back_for_insects) {
            v.insect.push_back(box.id);
            continue;
        }
        if (outcome->identified.candidates.empty()) {
            v.empty.push_back(box.id);
            continue;
        }
        auto& candidates = outcome->identified.candidates;
        if (auto breed = breed_writeback(*engine, pixels, width, height, detection, candidates))
            v.breeds.push_back(BreedRow{box.id, std::move(*breed)});
        v.candidates.emplace_back(box.id, candidates_to_store(candidates));
        v.embeddings.emplace_back(box.id, std::move(outcome->embedding));
        v.votes.push_back(VoteAnimal{box.animal_class, box.id, std::move(candidates)});
    }

    const double total_ms = classify_ms_since(start);
    const std::size_t n = photo->boxes.size();
    perf_log(fmt::format("stage=bioclip lr_id={} dets={} decode_ms={:.1f} classify_ms={:.1f} "
                         "preprocess_ms={:.1f} encode_ms={:.1f} search_ms={:.1f} per_det_ms={:.1f}",
                         lr_id, n, decode_ms, total_ms, sums.preprocess_ms, sums.encode_ms,
                         sums.search_ms, n == 0 ? 0.0 : total_ms / double(n)));
    if (prep_label)
        perf_log(fmt::format("stage=bioclip_prep_{} ms={:.1f} lr_id={}", *prep_label,
                             decode_ms + sums.preprocess_ms, lr_id));

    // The photo's id was read with its boxes; the removal gate held since keeps it.
    auto written = store_classified_photo(state, lr_id, photo->image_id, v);
    if (!written) {
        applog::durable(fmt::format("classification of photo {} rolled back, nothing of it stored: {}",
                                    applog::escape_control(lr_id), written.error().message));
        // Each selected box counts one failed attempt, so the backlog retries and gives up.
        std::vector<std::int64_t> selected;
        selected.reserve(photo->boxes.size());
        for (const BoxToClassify& box : photo->boxes)
            selected.push_back(box.id);
        auto guard = app->db.writer.lock();
        (void)bump_bioclip_attempts_for_boxes(guard.conn(), selected);
        return PhotoClassification::failed;
    }
    // Whether the deletions took the photo's last box, read once they are committed, outside
    // the writer.
    bool lost_last_box = false;
    if (!v.empty.empty()) {
        auto reader = app->db.read_pool.lock();
        auto left = reader->execute_kept(
            "SELECT catalog, (SELECT COUNT(*) FROM detections WHERE image_id = ?) FROM images "
            "WHERE id = ?",
            {photo->image_id, photo->image_id});
        if (left && left->row_count() > 0)
            lost_last_box =
                left->get_text(0, 0) == std::optional<std::string>("__independent_files__") &&
                left->get_int64(0, 1) == std::optional<std::int64_t>(0);
    }
    if (lost_last_box)
        record_skip_detail(state, "__independent_files__", lr_id, "no_detection", "independent",
                           lr_id, std::nullopt);
    return PhotoClassification::written;
}

void reclassify_image_from_rgba(const ServerState& state, std::string_view lr_id,
                                std::span<const std::uint8_t> pixels, std::uint32_t width,
                                std::uint32_t height, std::optional<float> min_confidence,
                                double decode_ms, std::optional<std::string_view> prep_label,
                                ClassifiedAhead* ahead) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const PhotoClassification outcome = classify_image_rgba(
        state, lr_id, pixels, width, height, min_confidence, decode_ms, prep_label, ahead);
    if (outcome == PhotoClassification::nothing_to_do) {
        auto guard = app->db.writer.lock();
        journal::record_change(guard.conn(), lr_id, journal::analysis_done);
    }
    refresh_geo_verdicts_for_photo(state, lr_id);
}

} // namespace server

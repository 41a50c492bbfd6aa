// The common frame road of acquired photos.
#include "desktop/ingest/ingest_frame.hpp"

#include "core/aesthetics/aesthetics.hpp"
#include "core/applog/applog.hpp"
#include "core/applog/scan_log.hpp"
#include "core/database/source_row.hpp"
#include "core/db/writer_db.hpp"
#include "core/geo/mappable.hpp"
#include "core/havrel_link/geometry.hpp"
#include "core/image_source/decode.hpp"
#include "core/journal/journal.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "desktop/ingest/analysis_dump.hpp"
#include "desktop/ingest/diag_dump_dir.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/classify_photo.hpp"
#include "desktop/ingest/frame_preset.hpp"
#include "desktop/server/console.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <tuple>
#include <utility>

namespace server {
namespace {

using FrameClock = std::chrono::steady_clock;

double frame_ms_since(FrameClock::time_point start) {
    return std::chrono::duration<double, std::milli>(FrameClock::now() - start).count();
}

std::uint64_t frame_whole_ms(double ms) {
    if (!(ms > 0)) return 0;
    if (ms >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(ms);
}

std::optional<std::string_view> frame_opt_view(const std::optional<std::string>& v) {
    if (!v) return std::nullopt;
    return std::string_view(*v);
}

/// Where the pixels came from when the caller does not say: the file itself, a camera RAW, or
/// a rendering when there is no file.
std::string frame_acquisition_word(std::optional<std::string_view> given,
                                   const std::optional<std::string>& path) {
    if (given) return std::string(*given);
    if (!path) return "preview";
    return image_source::is_raw_ext(image_source::ext_of(*path)) ? "raw" : "master";
}

std::string_view frame_acquisition_stage(std::string_view word) {
    if (word == "master") return "source_acq_file";
    if (word == "raw") return "source_acq_raw";
    return "source_acq_rendered";
}

/// One file-facts column of a photo's row: its name, its value's SQL ("?" or a literal) and the
/// value a "?" takes.
struct FileFact {
    std::string_view column;
    std::string_view value;
    std::optional<db::Param> param;
};

/// The file-facts columns in the order they are written: always the file columns and the
/// thumbnail version, then the signatures and PhotoLab columns the identity carries.
std::vector<FileFact> file_facts(const IngestIdentity& id) {
    std::vector<FileFact> facts{{"content_hash", "?", id.content_hash},
                                {"file_mtime", "?", id.file_mtime},
                                {"file_size", "?", id.file_size},
                                {"rel_dir", "?", id.rel_dir},
                                {"file_ino", "?", id.file_ino},
                                {"file_birth_ns", "?", id.file_birth_ns},
                                {"thumb_version", "?", thumb_version_now()}};
    if (id.develop_sig) facts.push_back({"develop_sig", "?", *id.develop_sig});
    if (id.sidecar_sig || id.pixel_sig) {
        facts.push_back({"sidecar_sig", "?", id.sidecar_sig});
        facts.push_back({"pixel_sig", "?", id.pixel_sig});
    }
    if (id.stem_sidecar) facts.push_back({"stem_sidecar", "?", *id.stem_sidecar});
    if (id.file_mount_top) facts.push_back({"file_mount_top", "?", *id.file_mount_top});
    if (id.file_digest) facts.push_back({"file_digest", "?", *id.file_digest});
    if (id.dop_sig) {
        facts.push_back({"dop_sig", "?", *id.dop_sig});
        facts.push_back({"dxo_pending", "?", id.dxo ? id.dxo->pending : false});
        if (id.dxo) {
            facts.push_back({"dxo_variant", "?", id.dxo->variant});
            facts.push_back({"dxo_preview_sig", "?", id.dxo->preview_sig});
            facts.push_back({"frame_basis", "'dxo'", std::nullopt});
            facts.push_back({"frame_w", "?", id.dxo->frame_w});
            facts.push_back({"frame_h", "?", id.dxo->frame_h});
            facts.push_back({"frame_geometry", "?", havrel_link::geometry_json(id.dxo->geometry)});
        } else {
            facts.push_back({"dxo_variant", "?", nullptr});
            facts.push_back({"dxo_preview_sig", "?", nullptr});
        }
    }
    return facts;
}

/// The position and file-facts statement: the position (a row placed by hand keeps its own),
/// then the file facts. One statement instead of two; kept prepared, the photos of a run mostly
/// take the same few forms.
Result<db::QueryResult> write_position_and_file_facts(db::Connection& conn, std::string_view lr_id,
                                                      const AcquiredFrame& frame,
                                                      const IngestIdentity& id) {
    const bool placed = frame.meta.lat && frame.meta.lon;
    std::string sets =
        placed ? "lat = CASE WHEN COALESCE(location_manual, FALSE) THEN lat ELSE ? END, "
                 "lon = CASE WHEN COALESCE(location_manual, FALSE) THEN lon ELSE ? END"
               : "lat = CASE WHEN COALESCE(location_manual, FALSE) THEN lat ELSE NULL END, "
                 "lon = CASE WHEN COALESCE(location_manual, FALSE) THEN lon ELSE NULL END";
    std::vector<db::Param> params;
    if (placed)
        params = {static_cast<double>(*frame.meta.lat), static_cast<double>(*frame.meta.lon)};
    for (FileFact& fact : file_facts(id)) {
        sets += fmt::format(", {} = {}", fact.column, fact.value);
        if (fact.param) params.push_back(std::move(*fact.param));
    }
    params.emplace_back(lr_id);
    return conn.execute_kept(fmt::format("UPDATE images SET {} WHERE lr_id = ?", sets), params);
}

/// The file facts as the columns of a new row's insert (its position is the photo's own).
NewRowColumns new_row_file_facts(const IngestIdentity& id) {
    NewRowColumns more;
    for (FileFact& fact : file_facts(id)) {
        more.names += fmt::format(", {}", fact.column);
        more.values += fmt::format(", {}", fact.value);
        if (fact.param) more.params.push_back(std::move(*fact.param));
    }
    return more;
}

// The analysis dump of one detected frame, with the species encoder's best answer.
void dump_frame_analysis(const ServerState& state, AppState& app, std::string_view lr_id,
                         const AcquiredFrame& frame, const IngestIdentity& identity,
                         const std::string& word, const std::vector<inference::Detection>& boxes) {
    const float floor =
        app.settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    const FrameDumpOrigin& origin = frame.dump_origin;
    AnalysisDump dump;
    dump.tag = origin.tag;
    dump.id = std::string(lr_id);
    if (identity.path) dump.file_path = std::filesystem::path(*identity.path);
    dump.how = origin.how.empty() ? word : origin.how;
    dump.source_path = origin.source_path.empty() ? identity.path.value_or("") : origin.source_path;
    dump.level = origin.level;
    dump.orientation = origin.orientation;
    dump.pixels = frame.rgba;
    dump.width = frame.width;
    dump.height = frame.height;
    dump.detections = boxes;
    dump.keep_threshold = floor;
    dump.best_species =
        diag_bioclip_top(state, frame.rgba, frame.width, frame.height, boxes, floor);
    diag_dump_analysis(diag_dump_dir(state), dump);
}

/// A phone observation decides the photo's place and time: the phone's user placed it on the
/// spot. A position that cannot be mapped is dropped.
void place_frame(AcquiredFrame& frame, const std::optional<FramePreset>& preset) {
    if (preset) {
        if (preset->lat && preset->lon) {
            frame.meta.lat = static_cast<float>(*preset->lat);
            frame.meta.lon = static_cast<float>(*preset->lon);
        }
        if (preset->captured_at) frame.meta.captured_at = preset->captured_at;
    }
    if (frame.meta.lat || frame.meta.lon) {
        auto pair = geo::mappable_pair(frame.meta.lat, frame.meta.lon);
        if (!pair) {
            frame.meta.lat.reset();
            frame.meta.lon.reset();
        }
    }
}

/// Why the frame is passed over before the detector ("too_small", "blank_frame"), recorded as
/// a skip; nothing when it goes on.
std::optional<std::string_view> frame_skip(const ServerState& state, const AppState& app,
                                           std::string_view catalog, std::string_view lr_id,
                                           const AcquiredFrame& frame,
                                           const IngestIdentity& identity, std::uint32_t min_side,
                                           std::string_view label, std::string_view skip_label) {
    const bool skip_small = app.settings.with([](const ServerSettings& s) {
        return s.skip_small_images;
    });
    const std::uint32_t long_side = std::max(frame.width, frame.height);
    if (skip_small && long_side < min_side) {
        record_skip_detail(state, catalog, lr_id, "too_small", "source", skip_label, std::nullopt);
        return "too_small";
    }
    const std::string ext = identity.path ? image_source::ext_of(*identity.path) : std::string();
    if (image_source::is_raw_ext(ext) && long_side >= 800 &&
        image_source::is_blank_frame(frame.rgba, frame.width, frame.height)) {
        applog::durable(fmt::format(
            "[analysis] I495 blank frame skipped: lr_id={} ext={} {}x{} source={}",
            applog::escape_control(lr_id), applog::escape_control(ext), frame.width, frame.height,
            applog::escape_control(label.empty() ? skip_label : label)));
        record_skip_detail(state, catalog, lr_id, "blank_frame", "source", skip_label,
                           std::nullopt);
        return "blank_frame";
    }
    return std::nullopt;
}

/// The frame's boxes: the phone's, else the detector's; `detected` unless no run gave any.
struct FrameBoxes {
    std::vector<inference::Detection> boxes;
    bool detected = false;
    double detect_ms = 0;
};

FrameBoxes detect_frame_boxes(const AppState& app, const AcquiredFrame& frame,
                              const std::optional<FramePreset>& preset, std::string_view lr_id) {
    // Detector runs of all callers take turns on the slot's lock.
    const auto detect_start = FrameClock::now();
    FrameBoxes out;
    // Without a detector run the photo is stored waiting for one (its stored boxes kept).
    out.detected = preset.has_value();
    if (preset) out.boxes = preset->boxes;
    else app.detector.with([&](const std::shared_ptr<inference::DetectorSession>& detector) {
        if (!detector) return;
        if (auto found = inference::run_rtdetr_sync(detector, frame.rgba, frame.width,
                                                    frame.height)) {
            out.boxes = std::move(*found);
            out.detected = true;
        }
    });
    out.detect_ms = frame_ms_since(detect_start);
    perf_log(fmt::format("stage=rtdetr infer_ms={:.1f} lr_id={}", out.detect_ms, lr_id));
    return out;
}

/// Writes the frame's thumbnail; the stored path, nothing when it could not be written.
std::optional<std::string> store_frame_thumb(const AppState& app, std::string_view lr_id,
                                             const AcquiredFrame& frame, std::string_view label) {
    const std::filesystem::path thumb_path =
        thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false);
    {
        std::error_code ignored;
        std::filesystem::create_directories(thumb_path.parent_path(), ignored);
    }
    const auto thumb_start = FrameClock::now();
    std::optional<std::string> thumb_stored;
    if (auto jpeg = encode_thumb_from_rgba(frame.rgba, frame.width, frame.height, 800)) {
        auto written = write_thumb_file(
            thumb_path,
            std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
        if (written)
            thumb_stored = thumb_path.string();
        else
            stderr_line(fmt::format("[wrenlo] source thumb write {}: {}",
                                    applog::escape_control(label), written.error().message));
    }
    perf_log(fmt::format("stage=thumb ms={:.1f} lr_id={}", frame_ms_since(thumb_start), lr_id));
    return thumb_stored;
}

Gear frame_gear(const image_source::PhotoMeta& meta) {
    Gear gear;
    gear.focal_mm = meta.focal_mm;
    gear.camera_make = meta.camera_make;
    gear.camera_model = meta.camera_model;
    gear.camera_serial = meta.camera_serial;
    gear.lens = meta.lens;
    gear.iso = meta.iso;
    gear.aperture = meta.aperture;
    gear.shutter_speed = meta.shutter_speed;
    return gear;
}

/// The country of the point (when the index is loaded); the identity's own texts win.
std::pair<std::optional<std::string>, std::optional<std::string>>
frame_country(const AppState& app, const AcquiredFrame& frame, const IngestIdentity& identity,
              std::string_view lr_id) {
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    const bool has_position = frame.meta.lat && frame.meta.lon;
    const auto geo_start = FrameClock::now();
    if (has_position && app.geo_index) {
        auto found = geo::label_and_country_for_point(
            app.geo_index->lookup(*frame.meta.lat, *frame.meta.lon), std::nullopt);
        country = std::move(found.country);
        country_code = std::move(found.code);
    }
    if (identity.country) country = identity.country;
    if (identity.country_code) country_code = identity.country_code;
    if (has_position)
        perf_log(fmt::format("stage=geo ms={:.1f} lr_id={}", frame_ms_since(geo_start), lr_id));
    return {std::move(country), std::move(country_code)};
}

/// Each box's score on the frame's pixels, in the boxes' order.
std::vector<std::optional<aesthetics::AestheticsScore>>
frame_box_scores(const AcquiredFrame& frame, const std::vector<inference::Detection>& boxes,
                 std::string_view lr_id) {
    const auto focus_start = FrameClock::now();
    std::vector<std::optional<aesthetics::AestheticsScore>> scores;
    scores.reserve(boxes.size());
    for (const auto& b : boxes)
        scores.emplace_back(aesthetics::score_detection(
            frame.rgba, frame.width, frame.height,
            {b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1}, b.confidence));
    if (!boxes.empty())
        perf_log(fmt::format("stage=focus_simple ms={:.1f} lr_id={}",
                             frame_ms_since(focus_start), lr_id));
    return scores;
}

/// The photo's rows inside the group's transaction: the images row and boxes, the position, the
/// catalog place and the file facts (the session's count comes with the group's); with `at_once`
/// the row is inserted with its file facts without being looked up first (see
/// `persist_identify_txn_new`). Fails with the first failing step's error.
Result<void> write_frame_rows(db::Connection& conn, const PersistPhoto& photo,
                              std::span<const std::optional<aesthetics::AestheticsScore>> scores,
                              const AcquiredFrame& frame, const IngestIdentity& identity,
                              bool at_once) {
    const std::string_view lr_id = photo.lr_id;
    if (at_once) {
        auto stored = persist_identify_txn_new(conn, photo, scores, new_row_file_facts(identity));
        if (!stored) return std::unexpected(stored.error());
    } else {
        auto stored = persist_identify_txn_scored(conn, photo, scores);
        if (!stored) return std::unexpected(stored.error());
        // Before the catalog place: its label depends on the position.
        auto facts = write_position_and_file_facts(conn, lr_id, frame, identity);
        if (!facts) return std::unexpected(facts.error());
    }
    if (identity.apply_iptc_place) {
        auto place = apply_iptc_place(conn, lr_id, frame_opt_view(identity.location),
                                      frame_opt_view(identity.city),
                                      frame_opt_view(identity.state),
                                      frame_opt_view(identity.country_code));
        if (!place) return std::unexpected(place.error());
    }
    return {};
}

/// The sessions' counts of a group's photos, one statement a session (mostly one for the
/// whole group) instead of one a photo; `writes` share `FrameCount`s. Their sources' rows are
/// read once for the group too, each photo's answer left in `source_there` for its check.
struct FrameCount {
    std::int64_t session_id = 0;
    std::string_view catalog;
    std::optional<source::SourceKind> source_row;
    std::optional<bool> source_there;
};

void read_frame_sources(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    const auto rows = database::source_rows(conn);
    if (!rows) return;
    for (const db::GroupedWrite* write : writes) {
        auto* shared = static_cast<FrameCount*>(write->shared.get());
        if (shared->source_row)
            shared->source_there =
                database::source_row_in(*rows, shared->catalog, *shared->source_row);
    }
}

Result<void> count_frames_together(db::Connection& conn,
                                   std::span<const db::GroupedWrite* const> writes) {
    std::vector<std::pair<std::int64_t, std::int64_t>> added; // session, photos; first seen first
    for (const db::GroupedWrite* write : writes) {
        const auto id = static_cast<const FrameCount*>(write->shared.get())->session_id;
        auto at = std::find_if(added.begin(), added.end(),
                               [&](const auto& entry) { return entry.first == id; });
        if (at == added.end()) added.emplace_back(id, 1);
        else ++at->second;
    }
    for (const auto& [id, photos] : added) {
        auto counted = conn.execute_kept(
            "UPDATE sessions SET image_count = image_count + ? WHERE id = ?", {photos, id});
        if (!counted) return std::unexpected(counted.error());
    }
    return {};
}

/// Stores the photo's rows in one grouped commit; "store_error" (recorded as a skip) when they
/// could not be written, nothing when they were.
std::optional<std::string_view>
persist_frame(const ServerState& state, const AppState& app, std::string_view catalog,
              const PersistPhoto& photo,
              std::span<const std::optional<aesthetics::AestheticsScore>> scores,
              const AcquiredFrame& frame, const IngestIdentity& identity,
              std::string_view skip_label) {
    const std::string_view lr_id = photo.lr_id;
    // The photo's rows share one transaction and one writer hold with the photos the other
    // folder workers persist at the same moment; a failing step rolls back only this photo.
    const auto wait_start = FrameClock::now();
    std::optional<double> db_wait_ms;
    // A photo that had no row when the caller looked is inserted without a look-up inside the
    // writer's hold; when one was stored since, that insert fails and the photo is written again
    // the usual way below.
    bool at_once = identity.absent_when_read;
    db::GroupedWrite write;
    write.write = [&](db::Connection& conn) -> Result<void> {
        if (!db_wait_ms) db_wait_ms = frame_ms_since(wait_start);
        return write_frame_rows(conn, photo, scores, frame, identity, at_once);
    };
    bool source_gone = false;
    auto shared = std::make_shared<FrameCount>(
        FrameCount{photo.session_id, catalog, identity.source_row, std::nullopt});
    if (identity.source_row) {
        write.prepare = &read_frame_sources;
        write.check = [&, shared](db::Connection& conn) -> Result<void> {
            // The group's read, when it was made for this hold of the writer.
            const std::optional<bool> there = std::exchange(shared->source_there, std::nullopt);
            if (there ? *there : database::source_row_present(conn, catalog, *identity.source_row))
                return {};
            source_gone = true;
            return fail(Errc::not_found, "the photo's source was removed");
        };
    }
    write.shared = shared;
    write.together = &count_frames_together;
    // Journalled in the group's transaction with the photos of the same group in one go: one
    // commit for rows and journal (readers are woken after it), none of its own after.
    journal::note_change(write, lr_id, journal::detections_changed);
    write.changes_in_transaction = &journal::noted_changes_in_transaction;
    // The whole photo commits or nothing of it does.
    // A photo that could not be stored is a skip with its reason, never an ingested one.
    auto written = app.db.writer.write_grouped(write);
    if (source_gone) {
        // Nor is the thumbnail just made for it kept: the removal took the source's own.
        std::error_code ignored;
        std::filesystem::remove(thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false),
                                ignored);
        applog::scan_log(fmt::format("ingest {}: not stored, its source was removed",
                                     applog::escape_control(skip_label)));
        return "source_removed";
    }
    if (!written && at_once) {
        at_once = false;
        written = app.db.writer.write_grouped(write);
    }
    if (!written) {
        stderr_line(fmt::format("[wrenlo] source persist {}: {}",
                                applog::escape_control(skip_label),
                                applog::escape_control(written.error().message)));
        record_skip_detail(state, catalog, lr_id, "store_error", "source", skip_label,
                           written.error().message);
        return "store_error";
    }
    const double wait_ms = db_wait_ms.value_or(0);
    perf_log(fmt::format("stage=persist db_wait_ms={:.1f} ms={:.1f} lr_id={}", wait_ms,
                         frame_ms_since(wait_start) - wait_ms, lr_id));
    return std::nullopt;
}

/// Names the species of the boxes at or above the minimum confidence, on the hook's better
/// image when it gives one (the hook is then dropped), else on the frame's own pixels.
void classify_frame_species(const ServerState& state, const AppState& app,
                            std::string_view lr_id, const AcquiredFrame& frame,
                            const std::vector<inference::Detection>& boxes,
                            ClassifyHook& classify_hook, const std::string& word) {
    const float min_confidence = app.settings.with([](const ServerSettings& s) {
        return s.rtdetr_min_confidence;
    });
    std::vector<inference::Detection> selected;
    for (const auto& b : boxes)
        if (b.confidence >= min_confidence) selected.push_back(b);
    std::optional<ClassifyImage> better;
    if (classify_hook && !selected.empty()) better = classify_hook(selected);
    classify_hook = nullptr;
    if (better)
        reclassify_image_from_rgba(state, lr_id, better->rgba, better->width, better->height,
                                   std::nullopt, 0.0, word);
    else
        reclassify_image_from_rgba(state, lr_id, frame.rgba, frame.width, frame.height,
                                   std::nullopt, 0.0, word);
}

} // namespace

std::optional<std::string_view> ingest_frame(const ServerState& state, std::string_view catalog,
                                             std::int64_t session_id, std::string_view lr_id,
                                             AcquiredFrame frame, IngestIdentity identity,
                                             std::uint32_t min_side, std::string_view label,
                                             std::uint64_t acquire_ms,
                                             std::optional<std::string_view> acquisition,
                                             ClassifyHook classify_hook) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;

    const std::optional<FramePreset> preset = frame_preset(state, lr_id);
    place_frame(frame, preset);
    const auto total_start = FrameClock::now();
    const std::string_view skip_label =
        identity.path ? std::string_view(*identity.path) : label;
    if (auto skipped = frame_skip(state, *app, catalog, lr_id, frame, identity, min_side, label,
                                  skip_label))
        return skipped;

    const std::string word = frame_acquisition_word(acquisition, identity.path);
    perf_log(fmt::format("stage={} ms={} lr_id={}", frame_acquisition_stage(word), acquire_ms,
                         lr_id));
    const FrameBoxes found = detect_frame_boxes(*app, frame, preset, lr_id);
    const std::vector<inference::Detection>& boxes = found.boxes;
    if (app->settings.with([](const ServerSettings& s) { return s.diag_dump; }))
        dump_frame_analysis(state, *app, lr_id, frame, identity, word, boxes);

    PersistPhoto photo;
    photo.thumbnail_path = store_frame_thumb(*app, lr_id, frame, label);
    photo.gear = frame_gear(frame.meta);
    std::tie(photo.country, photo.country_code) = frame_country(*app, frame, identity, lr_id);
    const auto scores = frame_box_scores(frame, boxes, lr_id);
    photo.session_id = session_id;
    photo.catalog = std::string(catalog);
    photo.lr_id = std::string(lr_id);
    photo.lat = frame.meta.lat;
    photo.lon = frame.meta.lon;
    photo.rating = frame.rating;
    photo.color_label = frame.color_label;
    photo.lr_path = identity.path;
    photo.captured_at = frame.meta.captured_at;
    photo.detections = boxes;
    photo.replace_detections = found.detected;
    if (auto failed = persist_frame(state, *app, catalog, photo, scores, frame, identity,
                                    skip_label))
        return failed;
    state.send_ui(DetectionsChanged{std::string(lr_id)});

    perf_mark_photo_done();
    const auto classify_start = FrameClock::now();
    const bool species_on = app->settings.with([](const ServerSettings& s) {
        return s.bioclip_enabled;
    });
    // The phone's decisions name the species of an observed photo; the encoder is not asked.
    if (!preset && !boxes.empty() && species_on && app->encoder.get())
        classify_frame_species(state, *app, lr_id, frame, boxes, classify_hook, word);
    applog::scan_log(fmt::format("ingest {} acquire={}ms rtdetr={}ms bioclip={}ms dets={}",
                                 applog::escape_control(label), acquire_ms,
                                 frame_whole_ms(found.detect_ms),
                                 frame_whole_ms(frame_ms_since(classify_start)), boxes.size()));
    perf_log(fmt::format("stage=source_total ms={:.1f} lr_id={}",
                         frame_ms_since(total_start) + static_cast<double>(acquire_ms), lr_id));
    return std::nullopt;
}

} // namespace server

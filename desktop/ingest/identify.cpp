// The identify handler: reads the plug-in's form, records what it reported, decides the batch
// control word, refreshes an unchanged photo or detects its boxes, and hands the photo on.
#include "desktop/ingest/identify.hpp"

#include "core/applog/applog.hpp"
#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/platform/regular_file.hpp"
#include "core/refresh_decision/refresh_decision.hpp"
#include "desktop/ingest/analysis_dump.hpp"
#include "desktop/ingest/diag_dump_dir.hpp"
#include "desktop/ingest/identify_form.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/ingest/identify_place.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/ingest/identify_thumb.hpp"
#include "desktop/lightroom/lr_preview.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/lightroom/lrcat_pixels.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/ingest/refresh_image_metadata.hpp"
#include "desktop/ingest/rehome_unclassified.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <cmath>
#include <cstdio>
#include <fmt/format.h>
#include <iterator>
#include <mutex>
#include <tuple>
#include <utility>

namespace server {
namespace {

// Takes one uploaded photo from multipart form to answer. handle_identify checks the form, notes
// the catalog and asks identify_control for the batch word; a cancel or an unchanged refresh
// answers early. Otherwise the upload is decoded and run through the detector, the boxes for the
// answer are picked, and boxes, pixels and form fields go into an IdentifyWork for a separate
// task, along with the ingest permit. Boxes and pixels leave by move, so whatever reads them must
// run before identify_work. This mutex guards identify_detect_fn, the replaceable detector call.
std::mutex identify_detect_mutex;
IdentifyDetectFn identify_detect_fn;

double identify_ms_since(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from)
        .count();
}

// Text and newline go out in one call, so lines from requests running at the same time are not
// split before their newline.
void identify_stderr(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
}

// A view over the text's own bytes, with no copy: the text must outlive the span.
std::span<const std::uint8_t> identify_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// Width over height from the JPEG header, else from a full decode; nothing when undecodable.
std::optional<double> identify_aspect(std::string_view jpeg) {
    std::uint32_t w = 0, h = 0;
    // The header is tried first because it needs no pixel decode; the costly full decode runs only
    // when the header yields no size.
    if (auto dims = jpeg_header_dims(identify_bytes(jpeg))) {
        w = dims->first;
        h = dims->second;
    } else if (auto decoded = inference::decode_jpeg_bytes(identify_bytes(jpeg))) {
        w = decoded->width;
        h = decoded->height;
    } else {
        return std::nullopt;
    }
    // 6000 x 4000 gives 1.5. A zero height is divided as 1, which keeps the result finite.
    return double(w) / double(h == 0 ? 1 : h);
}

std::optional<std::string> identify_read_file(const std::filesystem::path& path) {
    return platform::read_regular_file(path);
}

// The view points into the optional's string, so the optional must stay alive and unchanged while
// the view is used.
std::optional<std::string_view> identify_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// Any state other than pause and cancel answers "run", so a newly added BatchControl value lets
// the plug-in go on until it gets its own case.
std::string_view identify_control_word(BatchControl control) {
    switch (control) {
    case BatchControl::pause: return "pause";
    case BatchControl::cancel: return "cancel";
    default: return "run";
    }
}

Gear identify_gear(const IdentifyForm& form) {
    Gear gear;
    gear.focal_mm = form.focal_length;
    gear.camera_make = form.camera_make;
    gear.camera_model = form.camera_model;
    gear.lens = form.lens;
    gear.iso = form.iso;
    gear.aperture = form.aperture;
    gear.shutter_speed = form.shutter_speed;
    return gear;
}

/// Records the upload's progress and decides the control word (steps of the batch protocol).
std::string identify_control(AppState& app, const IdentifyForm& form) {
    const std::uint64_t now = now_secs();
    app.lr_last_seen.set(static_cast<std::int64_t>(now));
    // Each upload refreshes the time stamp, but the position advances only when index and total
    // were both sent.
    app.processing_progress.with([&](ProcessingProgress& progress) {
        progress.at = now;
        if (form.index && form.total) progress.advance(*form.index, *form.total, form.filename, now);
    });
    if (form.index && *form.index == 1) app.lr_new_session.set(true);

    const bool counted = form.index || form.total;
    // Held until the function returns, because `batch` is a reference into shared state that every
    // branch below depends on.
    std::lock_guard batch_lock(app.work.batch_mutex);
    BatchState& batch = app.work.batch;
    const bool lr_active = batch.kind == "lr" && batch.active();
    if (lr_active && !form.manual_select) {
        if (form.total) batch.total = *form.total;
        // Uploads may arrive out of order, so the count never goes back: with 7 done, a late index
        // 5 leaves 7.
        if (form.index) batch.done = std::max(batch.done, *form.index);
        if (form.thumb_source && *form.thumb_source != "preview") ++batch.master_reads;
        batch.processed_ids.insert(form.lr_id);
        return std::string(identify_control_word(batch.control));
    }
    // A manually selected photo sent during an active batch is let through without touching the
    // batch's counts, and whatever the batch's pause or cancel says.
    if (lr_active) return "run";
    // A numbered upload with no active "lr" batch belongs to a run this side does not have, so it
    // is told to cancel. The deadline is set 25 seconds ahead: at 1000 it becomes 1025. An upload
    // with neither index nor total falls through to "run".
    if (counted && !form.manual_select) {
        app.lr_cancel_until.set(now_secs() + 25);
        return "cancel";
    }
    return "run";
}

/// Notes the catalog the plug-in has open (the photo moved to it out of the placeholder catalog
/// while that may hold photos), and takes the photo's place from the catalog open in the state.
void note_identify_catalog(ServerState& state, AppState& app, IdentifyForm& form) {
    const std::string& lr_id = form.lr_id;
    // The order of the conditions matters: any catalog sent is noted, while the writer is locked
    // and the photo moved only if that note returned true and the placeholder catalog may still
    // hold photos.
    if (form.catalog &&
        note_open_catalog(state, *form.catalog, identify_view(form.catalog_path)) &&
        UNCLASSIFIED_MAY_HOLD.load()) {
        auto writer = app.db.writer.lock();
        const std::string ids[] = {lr_id};
        (void)rehome_unclassified(*writer, ids, *form.catalog);
    }
    // Runs after the writer lock above is released. The form's own place is passed in and then
    // replaced by the result, so later steps read the place from the form whichever source it came
    // from.
    if (std::optional<std::string> open_path = app.lr_catalog_path.get();
        open_path && !open_path->empty())
        form.set_place(identify_place(state, open_path, lr_id, form.place()));
}

/// The catalog open in the state (nothing when none) and the photo's preview digest in it.
struct IdentifyPreview {
    std::optional<std::string> catalog_path;
    std::optional<std::string> digest;
};

IdentifyPreview identify_preview(const AppState& app, const std::string& lr_id,
                                 const std::string& log_id, double parse_ms) {
    const auto digest_started = std::chrono::steady_clock::now();
    IdentifyPreview preview;
    preview.catalog_path = app.lr_catalog_path.get();
    // An empty path is turned into no path, so that later code, the detached task included, has
    // one way to test for an open catalog.
    if (preview.catalog_path && preview.catalog_path->empty()) preview.catalog_path.reset();
    if (preview.catalog_path)
        preview.digest = resolve_lr_preview_digest(*preview.catalog_path, lr_id);
    perf_log(fmt::format("stage=ingest_pre lr_id={} parse_ms={:.1f} digest_ms={:.1f}", log_id,
                         parse_ms, identify_ms_since(digest_started)));
    return preview;
}

/// What decides whether a refreshed photo needs a new analysis: its stored row and thumbnail
/// against the upload, the preview digest and the develop signature sent.
refresh_decision::ReanalysisFacts identify_reanalysis_facts(AppState& app,
                                                            const IdentifyForm& form,
                                                            const std::optional<std::string>& digest) {
    const std::string& lr_id = form.lr_id;
    refresh_decision::ReanalysisFacts facts;
    {
        // The writer is locked for the query alone; the block ends before the JPEG and thumbnail
        // reads below, which would otherwise hold up other writers.
        auto writer = app.db.writer.lock();
        auto row = writer->execute("SELECT preview_digest, develop_sig FROM images WHERE lr_id = ?",
                                   {lr_id});
        // A failed query and a missing row look the same here: `known` keeps its default and no
        // stored signature is filled in.
        if (row && row->row_count() > 0) {
            facts.known = true;
            facts.stored_preview_digest = row->get_text(0, 0);
            facts.stored_develop_sig = row->get_text(0, 1);
        }
    }
    // `form.image` is dereferenced untested, so this may be called only with a form that passed
    // check_identify_form.
    facts.new_aspect = identify_aspect(*form.image);
    // The old shape comes from the stored thumbnail. If that file is missing or undecodable,
    // `old_aspect` stays empty.
    if (auto thumb = identify_read_file(
            thumb_path_for(app.thumbs_dir, lrcat::safe_lr_id(lr_id), false)))
        facts.old_aspect = identify_aspect(*thumb);
    facts.current_preview_digest = digest;
    facts.sent_develop_sig = form.develop_sig;
    return facts;
}

/// The metadata of a photo that needs no new analysis, written over its row.
void refresh_identify_metadata(AppState& app, const IdentifyForm& form,
                               const std::optional<std::string>& digest) {
    const std::string& lr_id = form.lr_id;
    std::optional<float> lat, lon;
    // Coordinates count only as a pair: a latitude without its longitude leaves both empty.
    if (form.lat && form.lon) {
        lat = static_cast<float>(*form.lat);
        lon = static_cast<float>(*form.lon);
    }
    // One lock covers all the writes below, so no other holder of the writer can come between the
    // metadata, the place and the develop signature.
    auto writer = app.db.writer.lock();
    refresh_image_metadata(*writer, lr_id, lat, lon, identify_view(form.country), std::nullopt,
                           form.rating, identify_view(form.color_label), form.edited,
                           identify_view(form.captured_at), identify_gear(form),
                           identify_view(digest));
    (void)apply_iptc_place(*writer, lr_id, identify_view(form.location), identify_view(form.city),
                           identify_view(form.state), identify_view(form.iso_country_code));
    // Written only when the upload sent one, so a form without a signature leaves the stored one
    // in place for the next comparison.
    if (form.develop_sig)
        (void)writer->execute("UPDATE images SET develop_sig = ? WHERE lr_id = ?",
                              {*form.develop_sig, lr_id});
}

/// The detector's run on the upload: its boxes, and the decoded pixels with the thumbnail being
/// made from them (neither when the upload did not decode or the detector failed).
struct IdentifyDetected {
    std::vector<inference::Detection> detections;
    std::optional<inference::RgbaImage> pixels;
    std::pair<std::uint32_t, std::uint32_t> upload_size;
    // Reads `pixels`, so declared after them: it is destroyed (and waited for) first.
    std::future<std::optional<IdentifyThumb>> thumb_ahead;
};

// Both a failed decode and a failed detector run end with no boxes and no pixels, so the caller
// needs no separate error path and can still hand the photo on.
IdentifyDetected detect_identify_upload(const inference::Detector& detector,
                                        const std::string& image, const std::string& log_id) {
    IdentifyDetected out;
    const auto queued = std::chrono::steady_clock::now();
    const double queue_ms = 0.0; // the handler already runs on a blocking thread
    auto decoded = decode_identify_upload(std::make_shared<const std::string>(image));
    const double decode_ms = identify_ms_since(queued);
    // Starts as an error so that a failed decode reaches the same branch as a failed detector.
    // After a good decode the blank error is just a filler, overwritten by the detector's result.
    Result<std::vector<inference::Detection>> found =
        std::unexpected(decoded ? Error{} : decoded.error());
    if (decoded) {
        out.pixels = std::move(decoded->pixels);
        out.upload_size = decoded->upload;
        // The thumbnail is made while the detector runs.
        out.thumb_ahead = std::move(decoded->thumb);
        found = identify_run_detector(detector, out.pixels->pixels, out.pixels->width,
                                      out.pixels->height);
    }
    if (found) {
        // `infer_ms` is what remains of the total after the decode: 180 ms in all with 60 ms of
        // decoding logs 120. Reading `out.pixels` is valid here because `found` can hold a value
        // only after a decode.
        perf_log(fmt::format("stage=rtdetr lr_id={} px={}x{} queue_ms={:.1f} decode_ms={:.1f} "
                             "infer_ms={:.1f}",
                             log_id, out.pixels->width, out.pixels->height, queue_ms, decode_ms,
                             identify_ms_since(queued) - decode_ms));
        identify_stderr(fmt::format(
            "[wrenlo] identify detections={} (all stored; threshold applied at read)",
            found->size()));
        out.detections = std::move(*found);
    } else {
        identify_stderr(fmt::format("[wrenlo] identify RT-DETR error: {}", found.error().message));
        // Without detections the pixels are not handed on, nor the thumbnail made from them.
        if (out.thumb_ahead.valid()) out.thumb_ahead.wait();
        // Must come after the wait, since the thumbnail's maker reads the buffer that the reset
        // below frees.
        out.thumb_ahead = {};
        out.pixels.reset();
    }
    return out;
}

/// The analysis dump of the detected upload, with the species encoder's best answer.
void dump_identify_analysis(const ServerState& state, const AppState& app,
                            const IdentifyForm& form, const IdentifyDetected& detected) {
    // Dereferenced without a test: the caller must have checked that the detector run left pixels.
    const inference::RgbaImage& pixels = *detected.pixels;
    AnalysisDump dump;
    dump.tag = "plugin";
    dump.id = form.lr_id;
    if (form.path) dump.file_path = std::filesystem::path(*form.path);
    dump.how = form.thumb_source.value_or("plugin");
    dump.source_path = form.path.value_or("");
    dump.pixels = pixels.pixels;
    dump.width = pixels.width;
    dump.height = pixels.height;
    // The dump gets the boxes of every confidence, with the threshold beside them, rather than the
    // filtered list the answer uses.
    dump.detections = detected.detections;
    dump.keep_threshold = app.settings.get().rtdetr_min_confidence;
    dump.best_species = diag_bioclip_top(state, pixels.pixels, pixels.width, pixels.height,
                                         detected.detections, dump.keep_threshold);
    diag_dump_analysis(diag_dump_dir(state), dump);
}

/// The boxes at or above the minimum confidence: those the answer names.
std::vector<inference::Detection> identify_kept_boxes(const AppState& app,
                                                      const std::vector<inference::Detection>& all) {
    // The bound is inclusive: at a minimum of 0.5, a box at 0.5 stays and one at 0.49 goes. A NaN
    // confidence is left out. The boxes are copied, so the full list is still there for the
    // detached task.
    const float min_confidence = app.settings.get().rtdetr_min_confidence;
    std::vector<inference::Detection> kept;
    for (const auto& d : all)
        if (!std::isnan(d.confidence) && d.confidence >= min_confidence) kept.push_back(d);
    return kept;
}

/// The detached task's work: the form's fields, the detector's boxes and pixels (moved out of
/// `detected`) and the ingest permit.
IdentifyWork identify_work(const IdentifyForm& form, IdentifyDetected& detected,
                           const IdentifyPreview& preview, std::string_view source,
                           rt::Semaphore::Permit permit) {
    IdentifyWork work;
    work.lr_id = form.lr_id;
    work.ingest_permit = std::move(permit);
    work.jpeg = *form.image;
    // Without pixels the sizes, buffer and thumbnail keep the defaults of IdentifyWork. The sizes
    // are read before the buffer is moved out.
    if (detected.pixels) {
        work.width = detected.pixels->width;
        work.height = detected.pixels->height;
        std::tie(work.upload_width, work.upload_height) = detected.upload_size;
        // The vector's move keeps its buffer, which the thumbnail being made reads.
        work.rgba = std::move(detected.pixels->pixels);
        work.thumb_ahead = std::move(detected.thumb_ahead);
    }
    // Must be computed before the next line, which moves the boxes away and would make this false
    // for every photo.
    work.classify = !detected.detections.empty();
    work.detections = std::move(detected.detections);
    work.gear = identify_gear(form);
    work.lat = form.lat;
    work.lon = form.lon;
    work.lr_crop = form.lr_crop;
    work.catalog_path = preview.catalog_path;
    work.country = form.country;
    work.location = form.location;
    work.city = form.city;
    work.state = form.state;
    work.iso_country_code = form.iso_country_code;
    work.rating = form.rating;
    work.color_label = form.color_label;
    work.edited = form.edited;
    work.path = form.path;
    work.captured_at = form.captured_at;
    work.preview_digest = preview.digest;
    work.develop_sig = form.develop_sig;
    if (form.index) work.index = static_cast<std::int64_t>(*form.index);
    work.force = form.force;
    // Narrows the source to three names: "master" and "raw" pass unchanged, anything else is
    // recorded as "preview".
    work.source = source == "master" ? "master" : source == "raw" ? "raw" : "preview";
    return work;
}

} // namespace

std::uint64_t now_secs() { return unix_seconds_now(); }

IdentifyGuard::IdentifyGuard(std::string lr_id, std::chrono::steady_clock::time_point started,
                             std::atomic<std::uint64_t>& counter)
    : lr_id_(std::move(lr_id)), started_(started), counter_(counter) {
    // Counts this request too, so the first one in flight logs 1. The value is kept because the
    // counter will have moved by the time the destructor logs it.
    after_raise_ = counter_.fetch_add(1) + 1;
}

// Lowers the counter without going below zero. A failed exchange reloads `current`, so the loop
// tries again with the fresh value: from 3 it stores 2 and logs after=2, from 0 it stores nothing
// and logs 0.
IdentifyGuard::~IdentifyGuard() {
    std::uint64_t current = counter_.load();
    while (current > 0 && !counter_.compare_exchange_weak(current, current - 1)) {
    }
    const std::uint64_t after = current > 0 ? current - 1 : 0;
    perf_log(fmt::format("stage=identify lr_id={} e2e_ms={:.1f} inflight={} after={}",
                         applog::escape_control(lr_id_), identify_ms_since(started_), after_raise_,
                         after));
}

Result<std::vector<inference::Detection>> identify_run_detector(const inference::Detector& detector,
                                                                std::span<const std::uint8_t> rgba,
                                                                std::uint32_t w, std::uint32_t h) {
    // The function is copied under the lock and called outside it, so a long detection blocks
    // neither other requests nor set_identify_detect. When none is set, the built-in detector call
    // runs.
    IdentifyDetectFn run;
    {
        std::lock_guard lock(identify_detect_mutex);
        run = identify_detect_fn;
    }
    if (run) return run(detector, rgba, w, h);
    return inference::run_rtdetr_sync(detector, rgba, w, h);
}

// Takes effect for detector runs that start later; one already under way goes on with its own
// copy. An empty function brings back the built-in call.
void set_identify_detect(IdentifyDetectFn run) {
    std::lock_guard lock(identify_detect_mutex);
    identify_detect_fn = std::move(run);
}

Result<Response> handle_identify(ServerState& state, const Request& request) {
    const auto started = std::chrono::steady_clock::now();
    auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.body_reader)
        return Response::text(400, "expected a multipart/form-data body with a boundary");
    AppState* app = state.app();
    if (!app) return Response::text(503, "the server state is not ready");

    MultipartReader reader(*request.body_reader, *boundary);
    IdentifyForm form = read_identify_form(reader);
    // Everything below dereferences `form.image` without testing it, so no use of the image may
    // move above this check.
    if (auto refusal = check_identify_form(form)) return std::move(*refusal);
    // These are references into `form`, which therefore has to stay in place until the answer is
    // built.
    const std::string& lr_id = form.lr_id;
    const std::string& image = *form.image;
    const std::string log_id = applog::escape_control(lr_id);
    note_identify_catalog(state, *app, form);

    // Lives until the handler returns, so the early answers are counted and timed as well. Its
    // clock is the one read on entry, which brings the form's parsing into the total.
    IdentifyGuard guard(lr_id, started, app->identify_inflight);
    const double parse_ms = identify_ms_since(started);

    const std::string source = acq_bucket_from_thumb_source(form.thumb_source);
    if (form.export_ms)
        perf_log(fmt::format("stage=lr_export_{} ms={:.1f} lr_id={}", source, *form.export_ms,
                             log_id));

    const std::string control = identify_control(*app, form);
    // Leaves before any decoding. A "pause" does not stop here: this photo is still processed, and
    // the word goes back with its answer.
    if (control == "cancel") return identify_short_answer(lr_id, "cancel");

    identify_stderr(fmt::format("[wrenlo] identify lr_id={} image={} bytes", log_id, image.size()));
    const IdentifyPreview preview = identify_preview(*app, lr_id, log_id, parse_ms);
    // The tests run left to right, so the stored row and both images are read only for a refresh
    // that is not forced. `force` overrides an unchanged result.
    if (form.refresh && !form.force &&
        refresh_decision::should_skip_reanalysis(
            identify_reanalysis_facts(*app, form, preview.digest))) {
        refresh_identify_metadata(*app, form, preview.digest);
        identify_stderr(fmt::format(
            "[wrenlo] identify refresh-skip (unchanged) lr_id={} — metadata refreshed", log_id));
        return identify_short_answer(lr_id, control);
    }

    inference::Detector detector = app->detector.get();
    identify_stderr(fmt::format("[wrenlo] identify model_ready={}", detector ? "true" : "false"));
    if (!detector) identify_stderr("[wrenlo] identify skipped — model not loaded");
    // With no model loaded the result is empty, yet the photo still goes on to the task, without
    // pixels and with `classify` false.
    IdentifyDetected detected =
        detector ? detect_identify_upload(detector, image, log_id) : IdentifyDetected{};
    if (detected.pixels && app->settings.get().diag_dump)
        dump_identify_analysis(state, *app, form, detected);
    // Picked before identify_work empties `detected.detections`; moved below that call, the answer
    // would name no boxes.
    const std::vector<inference::Detection> kept = identify_kept_boxes(*app, detected.detections);

    state.send_ui(DetectionsChanged{lr_id});

    const auto wait_started = std::chrono::steady_clock::now();
    // The answer waits here for a permit, which slows the sender when ingest is busy. The permit
    // then moves into the work, so it is not given back when this handler returns.
    rt::Semaphore::Permit permit = app->ingest_permits.acquire();
    perf_log(fmt::format("stage=ingest_wait ms={:.1f} lr_id={}", identify_ms_since(wait_started),
                         log_id));
    spawn_identify_task(state, identify_work(form, detected, preview, source, std::move(permit)));

    return identify_main_answer(lr_id, kept, control);
}

} // namespace server

// Re-runs: one photo's steps — its thumbnail read, decoded and detected, its boxes replaced,
// then classified and its verdicts written; a reset photo's decisions forgotten first.
#include "desktop/rerun/rerun.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/db/rows_by_id.hpp"
#include "core/inference/jpeg.hpp"
#include "core/journal/journal.hpp"
#include "core/keywords/plans.hpp"
#include "core/platform/regular_file.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/ingest/breed_writeback.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/ingest/classify_verdicts.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/ingest/detection_from_row.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/rerun/rerun_steps.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <mutex>

namespace server {
namespace {

// Takes one photo through two halves. `rerun_stage` reads and decodes the thumbnail, runs the
// detector and starts the replacement of the boxes, posted as a grouped write or, for a reset,
// done at once; the result waits on the worker's line. `rerun_complete` later waits for that
// replacement, classifies the boxes read back and posts a second grouped write with the verdicts,
// the journal change and the resume record. The halves share results through pointers in
// `RerunStaged`, because a grouped write runs while the worker does other things. A detector or
// species encoder found missing while staging halts the batch, not just the photo.
std::mutex rerun_hook_mutex;
RerunWriteHook rerun_write_hook;

// Hands out a copy taken under the mutex, so the hook itself runs unlocked and may be replaced
// while it runs.
RerunWriteHook current_rerun_write_hook() {
    std::lock_guard lock(rerun_hook_mutex);
    return rerun_write_hook;
}

/// When a photo's final write waited for the writer and how long it then held it.
struct RerunPersistTiming {
    // Set when the object is made, so the wait includes the time spent queued. An empty `wait_ms`
    // means the write has not reached the writer yet.
    RerunClock::time_point start = RerunClock::now();
    std::optional<double> wait_ms;
    double ms = 0;
};

constexpr std::string_view kDetectorOffDetail =
    "L'analyse s'arrête : le détecteur n'est pas chargé, elle effacerait des zones sans en "
    "retrouver aucune.";
constexpr std::string_view kSpeciesOffDetail =
    "L'analyse s'arrête au lieu de continuer sans identification : elle remplacerait des espèces "
    "déjà trouvées par des zones sans nom.";

bool rerun_still_ours(AppState& app, std::uint64_t run_id) {
    std::lock_guard lock(app.work.batch_mutex);
    return app.work.batch.run_id == run_id;
}

void rerun_halt(RerunRun& run, std::string_view code, std::string_view detail) {
    // A run that the batch has moved on from must not halt the batch that took its place.
    if (!rerun_still_ours(*run.state.app(), run.run_id)) return;
    halt_batch(run.state, code, detail);
}

// `error` is set only when nothing is returned; the caller puts it in its console line.
std::optional<std::vector<std::uint8_t>> rerun_read_file(const std::filesystem::path& path,
                                                         std::string& error) {
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok()) {
        error = "cannot open the file";
        return std::nullopt;
    }
    auto text = file.read();
    if (!text) {
        error = "read failed";
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

/// The lists one photo's classification produced.
struct RerunVerdicts {
    // `candidates`, `embeddings` and `votes` get one entry per named box, in the same order;
    // `breeds` covers some of those boxes. `empty` and `insect` hold other boxes, and a box is in
    // at most one of the three groups. A box whose classification gave no result is in none, so
    // nothing is written for it.
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    std::vector<VoteAnimal> votes;
    std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings;
    std::vector<BreedRow> breeds;
    std::vector<std::int64_t> empty;
    std::vector<std::int64_t> insect;

    // The other three lists need no test: they are filled only for a box that also goes into
    // `candidates`.
    bool has_writes() const { return !candidates.empty() || !empty.empty() || !insect.empty(); }
};

// Classifies the boxes one after another on the worker's thread and only collects; the database is
// written later by `rerun_write_verdicts`. With identification switched off or no engine loaded
// all lists stay empty, and the photo's final write then carries no verdicts.
RerunVerdicts rerun_classify(RerunRun& run, std::string_view lr_id,
                             const std::vector<RerunBoxRow>& rows,
                             std::shared_ptr<const common::PixelBytes> pixels, std::uint32_t width,
                             std::uint32_t height) {
    AppState& app = *run.state.app();
    RerunVerdicts v;
    const bool enabled =
        app.settings.with([](const ServerSettings& s) { return s.bioclip_enabled; });
    // The worker holds its own shared pointer, so the same engine serves every box of the photo
    // even if the slot changes meanwhile.
    std::shared_ptr<bioclip::BioclipEngine> engine = app.encoder.get();
    if (!enabled || !engine) return v;
    const auto start = RerunClock::now();
    bioclip::ClassifyTimings sums;
    for (const RerunBoxRow& row : rows) {
        // The row keeps a corner and a size, the detection wants two corners: x = 0.2 with w = 0.3
        // gives a right edge of 0.5.
        const inference::Detection detection =
            detection_from_row(row.animal_class, row.x, row.y, row.x + row.w, row.y + row.h);
        auto outcome = classify_bounded(run.state, engine, pixels, width, height, detection, 5);
        if (!outcome) continue; // no result: the box keeps its candidates
        sums.preprocess_ms += outcome->timings.preprocess_ms;
        sums.encode_ms += outcome->timings.encode_ms;
        sums.search_ms += outcome->timings.search_ms;
        // Tested before the candidates: a box held back for insects goes only to `insect`, where
        // it is marked, and so escapes the deletion meant for the `empty` ones.
        if (outcome->identified.held_back_for_insects) {
            v.insect.push_back(row.id);
            continue;
        }
        auto& candidates = outcome->identified.candidates;
        // Candidates that `classify_writeback` turns down count the same as none at all: the box
        // is offered for deletion.
        if (candidates.empty() || !classify_writeback(candidates)) {
            v.empty.push_back(row.id);
            continue;
        }
        // The breed and the stored text are both made from `candidates`, so they must come before
        // the vote, which moves the list away.
        if (auto breed = breed_writeback(*engine, *pixels, width, height, detection, candidates))
            v.breeds.push_back(BreedRow{row.id, std::move(*breed)});
        v.candidates.emplace_back(row.id, candidates_to_store(candidates));
        v.embeddings.emplace_back(row.id, std::move(outcome->embedding));
        v.votes.push_back(VoteAnimal{row.animal_class, row.id, std::move(candidates)});
    }
    perf_log(rerun_bioclip_perf_line(lr_id, rows.size(), rerun_ms_since(start), sums.preprocess_ms,
                                     sums.encode_ms, sums.search_ms));
    return v;
}

/// Writes one photo's verdicts inside the caller's transaction (a grouped write: it may run
/// again when a neighbour failed, so `v` is left as it is); the boxes without a species go with
/// the group's shared rows (`kUnnamedBoxesGone`). The first failure is returned.
Result<void> rerun_write_verdicts(const ServerState& state, db::Connection& conn,
                                  std::string_view lr_id, const RerunVerdicts& v) {
    const db::RowsById boxes{"detections"};
    // The candidates go in first; the vote that follows is told which boxes now have theirs
    // stored.
    if (auto done = write_box_candidates(conn, boxes, v.candidates); !done) return done;
    std::vector<std::int64_t> stored_ids;
    for (const auto& [id, json] : v.candidates)
        stored_ids.push_back(id);
    if (auto voted = photo_vote_apply(conn, lr_id, v.votes, stored_ids); !voted)
        return std::unexpected(voted.error());
    if (auto kept = keep_embeddings(state, conn, v.candidates, v.embeddings); !kept) return kept;
    // A gated box loses its earlier candidates too, so an old species suggestion does not stay
    // beside the insect mark.
    if (auto done = db::update_ids(
            conn, boxes, "insect_gated = TRUE, candidates = '[]', candidates_geo = NULL", v.insect);
        !done)
        return std::unexpected(done.error());
    if (auto bred = store_breeds(conn, v.breeds); !bred) return bred;
    // Last on purpose: a failure returned by the hook arrives after all of the photo's statements,
    // so the rollback has every one of them to undo.
    if (RerunWriteHook hook = current_rerun_write_hook())
        if (auto hooked = hook(conn); !hooked) return hooked;
    return {};
}

/// The automatic boxes still to review that the species engine found nothing for, deleted for
/// every photo of a group in one statement.
constexpr db::GroupedRows kUnnamedBoxesGone{
    "DELETE FROM detections WHERE id IN (SELECT v FROM (VALUES",
    ") AS gone(v)) AND COALESCE(manual, FALSE) = FALSE AND state = 'to_review'", 1};

/// A classified photo's final write, as the group's conservation scores read it.
struct RerunScored {
    // Travels in the grouped write's untyped `shared` pointer, since the group's finishing step
    // sees only the writes and not the run.
    AppState* app = nullptr;
    std::int64_t image_id = 0;
};

/// The conservation scores of the group's classified photos, in one pass once they committed.
void rerun_store_iucn(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    std::vector<std::int64_t> images;
    AppState* app = nullptr;
    for (const db::GroupedWrite* write : writes) {
        // The cast is unchecked, so a write that shares this finishing step must carry a
        // `RerunScored` or null. `rerun_complete` sets `shared` and `finish` together for that
        // reason.
        const auto* scored = static_cast<const RerunScored*>(write->shared.get());
        if (scored == nullptr) continue;
        app = scored->app;
        images.push_back(scored->image_id);
    }
    // `app` stays null when no write of the group carried a photo, and then there is nothing to
    // score.
    if (app != nullptr)
        store_iucn_for_images(conn, TaxonomyHandle{app->taxonomy_mutex, app->taxonomy}, images);
}

/// A reset run's replacement, in place: the photo's decisions forgotten, the boxes replaced,
/// then the ones to classify read back, in one writer hold.
void rerun_reset_in_place(RerunRun& run, RerunStaged& staged, float floor) {
    AppState& app = *run.state.app();
    // Held to the end of the function, so no other write can come between forgetting the old
    // decisions and storing the new boxes.
    auto guard = app.db.writer.lock();
    staged.timing->wait_ms = rerun_ms_since(staged.timing->start);
    db::Connection& conn = guard.conn();
    RerunReplaced& out = *staged.replacement;
    // A photo without a row in `images` leaves `image_id` empty, and neither the reset nor the
    // replacement is tried.
    if (auto row = conn.execute("SELECT id FROM images WHERE lr_id = ?", {staged.lr_id});
        row && row->row_count() > 0)
        out.image_id = row->get_int64(0, 0);
    if (out.image_id) {
        // A failed reset skips the replacement: its error is carried into `done`, `replaced` stays
        // false and `rerun_complete` reports it.
        auto plan = reset_photo_decisions(run.state, conn, *out.image_id, staged.lr_id,
                                          staged.files.get());
        if (plan) staged.plan = std::move(*plan);
        auto done = plan ? rerun_replace_detections(conn, *out.image_id, *staged.boxes)
                         : Result<void>(std::unexpected(plan.error()));
        if (!done) {
            out.error = done.error();
        } else {
            out.replaced = true;
            // Without new boxes there is nothing to classify, and `rerun_complete` ends the photo
            // before using `rows`.
            if (!staged.boxes->empty())
                out.rows = rerun_rows_to_classify(conn, *out.image_id, floor);
        }
    }
    staged.timing->ms = rerun_ms_since(staged.timing->start) - staged.timing->wait_ms;
}

} // namespace

// Returns `stop` only when a model is missing; a failure of the photo itself still gives
// `next_photo`. Nothing is staged on the early returns, so each of those that is not a halt must
// finish the photo itself.
RerunStep rerun_stage(RerunRun& run, const RerunPhoto& photo, RerunLine& line) {
    AppState& app = *run.state.app();
    const std::string& lr_id = photo.lr_id;
    const std::filesystem::path path = thumb_read_path(
        app.thumbs_dir, lr_id,
        photo.thumbnail_path ? std::optional<std::string_view>(*photo.thumbnail_path)
                             : std::nullopt);
    std::string read_error;
    auto bytes = rerun_read_file(path, read_error);
    if (!bytes) {
        stderr_line(
            fmt::format("[wrenlo] rerun read {} ({}): {}", lr_id, path.string(), read_error));
        // `true` records the photo as done: a thumbnail that cannot be read or decoded is not
        // taken again when the run resumes.
        rerun_finish_photo(run, lr_id, true, line.in_flight);
        return RerunStep::next_photo;
    }
    const auto decode_start = RerunClock::now();
    auto decoded = inference::decode_jpeg_bytes(*bytes);
    const double decode_ms = rerun_ms_since(decode_start);
    if (!decoded) {
        stderr_line(fmt::format("[wrenlo] rerun decode {}: {}", lr_id, decoded.error().message));
        rerun_finish_photo(run, lr_id, true, line.in_flight);
        return RerunStep::next_photo;
    }
    RerunStaged staged;
    staged.lr_id = lr_id;
    staged.width = decoded->width;
    staged.height = decoded->height;
    staged.pixels = std::make_shared<const common::PixelBytes>(std::move(decoded->pixels));

    // Fetched once per photo, so the test and the inference below use the same detector.
    const inference::Detector detector = app.detector.get();
    if (!detector) {
        rerun_halt(run, "detector_off", kDetectorOffDetail);
        return RerunStep::stop;
    }
    const auto infer_start = RerunClock::now();
    auto found = inference::run_rtdetr_sync(detector, *staged.pixels, staged.width, staged.height);
    perf_log(fmt::format("stage=rtdetr lr_id={} px={}x{} decode_ms={:.1f} infer_ms={:.1f}", lr_id,
                         staged.width, staged.height, decode_ms, rerun_ms_since(infer_start)));
    if (!found)
        stderr_line(fmt::format("[wrenlo] rerun rtdetr {}: {}", lr_id, found.error().message));
    // Without a detector result the photo keeps its boxes: replacing them with nothing would
    // erase zones without finding any.
    const bool fresh_boxes = found.has_value() && detector_available(run.state);

    // Tested before any replacement starts, so that a halt here leaves the photo's present boxes
    // untouched.
    if (!species_id_available(run.state)) {
        rerun_halt(run, "species_id_off", kSpeciesOffDetail);
        return RerunStep::stop;
    }
    // Finished with `false`, not recorded done: resuming the run gives the photo another try at
    // detection.
    if (!fresh_boxes) {
        rerun_finish_photo(run, lr_id, false, line.in_flight);
        return RerunStep::next_photo;
    }
    // Kept alive with the staged photo, because `rerun_complete` still has to know whether any box
    // was found.
    staged.boxes = std::make_shared<const std::vector<inference::Detection>>(std::move(*found));
    // Handed to the replacement, which uses it when it reads back the boxes to classify.
    const float floor =
        app.settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    if (run.reset) {
        staged.files = std::make_shared<EditFileSync>(run.state, lr_id); // before the writer
        rerun_reset_in_place(run, staged, floor);
    } else {
        // The replacement shares its writer hold and transaction with the photos the other
        // workers write at the same moment; the worker goes on meanwhile.
        db::GroupedWrite write =
            rerun_replace_write(lr_id, *staged.boxes, floor, *staged.replacement);
        // The write's own steps are moved out and wrapped, not replaced: dropping the inner call
        // would lose the replacement's own check.
        auto check = std::move(write.check);
        // The start of the check marks the end of the wait. `timing` is captured as a shared
        // pointer because this may run after `rerun_stage` has returned.
        write.check = [check = std::move(check), timing = staged.timing](db::Connection& conn) {
            timing->wait_ms = rerun_ms_since(timing->start);
            return check(conn);
        };
        auto after = std::move(write.after_commit);
        write.after_commit = [after = std::move(after),
                              timing = staged.timing](db::Connection& conn) {
            // Runs before the clock is read, so the work done after the commit counts in the
            // write's time.
            after(conn);
            timing->ms = rerun_ms_since(timing->start) - timing->wait_ms;
        };
        // Only this branch sets `posted`; a reset is already finished, and `rerun_complete` then
        // has nothing to wait for.
        staged.posted.emplace(app.db.writer.post_grouped(std::move(write)));
    }
    line.staged.push_back(std::move(staged));
    return RerunStep::next_photo;
}

void rerun_complete(RerunRun& run, RerunStaged& staged, RerunInFlightLine& in_flight) {
    AppState& app = *run.state.app();
    const std::string& lr_id = staged.lr_id;
    const RerunReplaced& replacement = *staged.replacement;
    Result<void> written;
    // The replacement's results must not be read before this wait: the reference above is bound
    // early, but the grouped write fills what it points to on its own time.
    if (staged.posted) written = staged.posted->wait();
    const std::optional<std::int64_t> image_id = replacement.image_id;
    if (image_id && !replacement.replaced) {
        // A failed commit explains the loss first; after a good commit the replacement's own error
        // is used, with a general text when it left none.
        const Error error = written
                                ? replacement.error.value_or(Error{Errc::database, "not committed"})
                                : written.error();
        applog::durable(fmt::format("[wrenlo] rerun {}: boxes not replaced, nothing of the photo "
                                    "changed: {}",
                                    applog::escape_control(lr_id), error.message));
    }
    // Only a reset has `files`. The delivery comes before the return below, so that a plan that
    // was made is carried out whichever way the photo then ends.
    if (staged.files) {
        // The row the reset wrote goes once these writes succeeded.
        ServerState routing = run.state;
        staged.files->deliver(routing, staged.plan);
    }
    if (image_id && !replacement.replaced) {
        // Not recorded done, so a resumed run takes the photo again.
        rerun_finish_photo(run, lr_id, false, in_flight);
        return;
    }
    // Nothing to classify: no box was found, or the photo has no row. It is done, and the
    // replacement's timing stands as its persist line, since no second write follows.
    if (staged.boxes->empty() || !image_id) {
        perf_log(fmt::format("stage=persist lr_id={} db_wait_ms={:.1f} ms={:.1f}", lr_id,
                             staged.timing->wait_ms, staged.timing->ms));
        rerun_finish_photo(run, lr_id, true, in_flight);
        return;
    }
    // Identification went off after the boxes were replaced: they wait unclassified, and the
    // photo is not recorded done so that resuming the run takes it again.
    if (!species_id_available(run.state)) {
        rerun_finish_photo(run, lr_id, false, in_flight);
        return;
    }

    // Shared and constant, because the posted write outlives this call and may run more than once
    // on the same verdicts.
    auto verdicts = std::make_shared<const RerunVerdicts>(
        rerun_classify(run, lr_id, replacement.rows, staged.pixels, staged.width, staged.height));

    // The verdicts, the journal and the resume record share one writer hold (and one
    // transaction) with the photos the other workers finish at the same moment. The worker
    // goes on with its next photo meanwhile; it waits only when it has too many posted.
    auto timing = std::make_shared<RerunPersistTiming>();
    db::GroupedWrite write;
    // `lr_id` is copied into the closure, so `staged` may go away, but `run` is held by reference
    // and must live until the posted writes have ended.
    write.write = [&run, lr_id, verdicts, timing](db::Connection& conn) -> Result<void> {
        // Kept from the first attempt only: when the group runs again, the repeat counts as time
        // held and not as waiting.
        if (!timing->wait_ms) timing->wait_ms = rerun_ms_since(timing->start);
        // An empty set of verdicts still goes through the writer, so that the resume record below
        // can be stored.
        if (!verdicts->has_writes()) return {};
        return rerun_write_verdicts(run.state, conn, lr_id, *verdicts);
    };
    write.after_commit = [timing](db::Connection&) {
        // Reached the writer at 12 ms and committed at 20 ms: the line shows a wait of 12.0 and a
        // write of 8.0.
        timing->ms = rerun_ms_since(timing->start) - timing->wait_ms.value_or(0);
    };
    // One row per box for the group's shared statement, which spares boxes drawn by hand or no
    // longer to review.
    for (const std::int64_t id : verdicts->empty)
        write.rows.emplace_back(&kUnnamedBoxesGone, std::vector<db::Param>{id});
    // A photo without verdicts gets neither new conservation scores nor an "analysis done" change.
    if (verdicts->has_writes()) {
        write.shared = std::make_shared<RerunScored>(RerunScored{&app, *image_id});
        write.finish = &rerun_store_iucn;
        journal::note_change(write, lr_id, journal::analysis_done);
    }
    // Tied to the same write, so a classification that was rolled back is not recorded done and
    // the photo comes back on resume.
    if (!run.resume_key.empty()) mark_done_with(write, run.resume_key, lr_id);
    // The callback gets the write's result. A rollback is logged, yet the photo is counted in both
    // cases, so the progress still moves on.
    rerun_post(in_flight, app.db.writer.post_grouped(std::move(write)),
               [&run, lr_id, timing](const Result<void>& written) {
                   if (!written)
                       applog::durable(fmt::format("[wrenlo] rerun {}: classification rolled back, "
                                                   "nothing of it stored: {}",
                                                   applog::escape_control(lr_id),
                                                   written.error().message));
                   perf_log(fmt::format("stage=persist lr_id={} db_wait_ms={:.1f} ms={:.1f}", lr_id,
                                        timing->wait_ms.value_or(0), timing->ms));
                   rerun_count_photo(run, lr_id);
               });
}

Result<std::optional<keywords::KwAction>> reset_photo_decisions(const ServerState& state,
                                                                db::Connection& conn,
                                                                std::int64_t image_id,
                                                                std::string_view lr_id,
                                                                EditFileSync* files) {
    // Collected before the deletion, since the keyword plan is worked out from these boxes and the
    // "RESET" line gives their number.
    std::vector<std::int64_t> ids;
    if (auto rows = conn.execute("SELECT id FROM detections WHERE image_id = ?", {image_id}))
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) ids.push_back(*id);
    std::optional<keywords::KwAction> plan;
    AppState* app = state.app();
    if (!ids.empty() && app != nullptr) {
        // Language and keyword detail are read before the taxonomy lock is taken, which keeps that
        // hold down to the planning itself.
        const std::string lang = keyword_lang(state);
        const auto detail = app->settings.with([](const ServerSettings& s) {
            return keywords::KeywordDetail::from_setting(s.keyword_detail);
        });
        // Writer first, then the taxonomy.
        std::lock_guard taxonomy_lock(app->taxonomy_mutex);
        // Null when no taxonomy is loaded; the plan is asked for all the same.
        const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
        plan = keywords::plan_revert_boxes(conn, ids, tax, lang, detail);
    }
    // Comes before the two deletions, so that returning its error leaves every decision in place.
    if (plan && files != nullptr)
        if (auto owned = files->own_row(conn); !owned) return std::unexpected(owned.error());
    (void)conn.execute("DELETE FROM detections WHERE image_id = ?", {image_id});
    (void)conn.execute("DELETE FROM detection_refusals WHERE lr_id = ?", {lr_id});
    // One change for the whole photo, however many boxes went, and also when it had none.
    journal::record_change_for_image(conn, image_id, journal::detections_changed);
    applog::durable(fmt::format("RESET (re-analyse from scratch) — {}: {} box(es) and every "
                                "deleted zone forgotten{}",
                                applog::escape_control(lr_id), ids.size(),
                                plan ? ", their keywords removed" : ""));
    return plan;
}

std::string rerun_bioclip_perf_line(std::string_view lr_id, std::size_t dets, double classify_ms,
                                    double preprocess_ms, double encode_ms, double search_ms) {
    // Averages over all boxes handed in, with or without a result: 90 ms for 3 boxes gives 30.0.
    // The test avoids a division by zero.
    const double per_det = dets == 0 ? 0.0 : classify_ms / double(dets);
    return fmt::format("stage=bioclip lr_id={} dets={} decode_ms=0.0 classify_ms={:.1f} "
                       "preprocess_ms={:.1f} encode_ms={:.1f} search_ms={:.1f} per_det_ms={:.1f}",
                       lr_id, dets, classify_ms, preprocess_ms, encode_ms, search_ms, per_det);
}

void set_rerun_write_hook(RerunWriteHook hook) {
    // Guards against a worker copying the hook at the same moment. A write that already took its
    // copy finishes with the old hook.
    std::lock_guard lock(rerun_hook_mutex);
    rerun_write_hook = std::move(hook);
}

} // namespace server

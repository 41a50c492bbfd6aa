// Re-run batches: the start, the worker threads, the per-photo steps and the end of a run.
#include "desktop/rerun/rerun.hpp"

#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "core/db/rows_by_id.hpp"
#include "core/db/writer_db.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/journal/journal.hpp"
#include "core/keywords/plans.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/ingest/rerun_replace.hpp"
#include "desktop/batch/runner_thread.hpp"
#include "desktop/ingest/detection_from_row.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/ingest/classify_verdicts.hpp"
#include "desktop/ingest/classify_writeback.hpp"
#include "desktop/ingest/photo_vote_apply.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/ingest/breed_writeback.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/sources/local_scope_ids.hpp"
#include "desktop/stats/iucn_store.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_set>

namespace server {
namespace {

using RerunClock = std::chrono::steady_clock;

double rerun_ms_since(RerunClock::time_point start) {
    return std::chrono::duration<double, std::milli>(RerunClock::now() - start).count();
}

std::mutex rerun_hook_mutex;
RerunWriteHook rerun_write_hook;

RerunWriteHook current_rerun_write_hook() {
    std::lock_guard lock(rerun_hook_mutex);
    return rerun_write_hook;
}

/// One photo of the run: its id and its stored thumbnail path.
struct RerunPhoto {
    std::string lr_id;
    std::optional<std::string> thumbnail_path;
};

/// What every worker of one run shares.
struct RerunRun {
    ServerState state;
    std::uint64_t run_id = 0;
    std::vector<RerunPhoto> photos;
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> processed{0};
    std::string resume_key;
    std::uint64_t total = 0;
    bool reset = false;
    std::optional<std::uint64_t> concurrency;
};

/// What a worker does after a photo.
enum class RerunStep { next_photo, stop };

/// When a photo's final write waited for the writer and how long it then held it.
struct RerunPersistTiming {
    RerunClock::time_point start = RerunClock::now();
    std::optional<double> wait_ms;
    double ms = 0;
};

/// A worker's photo whose final write is posted, and what finishes the photo once written.
struct RerunInFlight {
    db::PostedWrite posted;
    std::function<void(const Result<void>&)> then;
};

/// How many final writes a worker keeps posted before it waits for the oldest: its photos wait
/// in the writer's line together, so that the writer takes them in one hold.
constexpr std::size_t kRerunPosted = 5;

/// A worker's photos whose final writes are posted, oldest first.
using RerunInFlightLine = std::deque<RerunInFlight>;

/// Waits for the oldest photo in flight, if any, and finishes it.
void rerun_settle_oldest(RerunInFlightLine& in_flight) {
    if (in_flight.empty()) return;
    RerunInFlight oldest = std::move(in_flight.front());
    in_flight.pop_front();
    oldest.then(oldest.posted.wait());
}

/// Waits for every photo in flight and finishes them in the order they were posted.
void rerun_settle(RerunInFlightLine& in_flight) {
    while (!in_flight.empty())
        rerun_settle_oldest(in_flight);
}

/// Posts a photo's final write; first the oldest are settled while the worker has as many as
/// it may keep posted.
void rerun_post(RerunInFlightLine& in_flight, db::PostedWrite posted,
                std::function<void(const Result<void>&)> then) {
    while (in_flight.size() >= kRerunPosted)
        rerun_settle_oldest(in_flight);
    in_flight.push_back(RerunInFlight{std::move(posted), std::move(then)});
}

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
    if (!rerun_still_ours(*run.state.app(), run.run_id)) return;
    halt_batch(run.state, code, detail);
}

/// Counts the photo finished: the counters, the progress record and the batch's `done`.
void rerun_count_photo(RerunRun& run, const std::string& lr_id) {
    AppState& app = *run.state.app();
    const std::uint64_t processed = run.processed.fetch_add(1) + 1;
    app.rerun_progress.with([&](RerunProgress& p) {
        if (p.run_id != run.run_id) return;
        p.current = lr_id;
        p.done = processed;
        p.total = run.total;
        p.updated_at = unix_seconds_now();
    });
    {
        std::lock_guard lock(app.work.batch_mutex);
        if (app.work.batch.run_id == run.run_id) app.work.batch.done = processed;
    }
    perf_mark_photo_done();
}

/// Records the photo finished: done in the resume store when `recorded` (posted: it shares the
/// writer hold of the photos other workers write at the same moment, and the photo is counted
/// once it is written), otherwise counted at once.
void rerun_finish_photo(RerunRun& run, const std::string& lr_id, bool recorded,
                        RerunInFlightLine& in_flight) {
    if (!recorded || run.resume_key.empty()) {
        rerun_count_photo(run, lr_id);
        return;
    }
    db::GroupedWrite write;
    write.write = [](db::Connection&) -> Result<void> { return {}; };
    mark_done_with(write, run.resume_key, lr_id);
    rerun_post(in_flight, run.state.app()->db.writer.post_grouped(std::move(write)),
               [&run, lr_id](const Result<void>&) { rerun_count_photo(run, lr_id); });
}

std::optional<std::vector<std::uint8_t>> rerun_read_file(const std::filesystem::path& path,
                                                         std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open the file";
        return std::nullopt;
    }
    // One sized read: a byte-by-byte stream read costs as much as a small photo's decode.
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    std::vector<std::uint8_t> bytes;
    if (size > 0) {
        bytes.resize(static_cast<std::size_t>(size));
        in.read(reinterpret_cast<char*>(bytes.data()), size);
        bytes.resize(static_cast<std::size_t>(in.gcount()));
    } else if (size < 0) {
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    if (in.bad()) {
        error = "read failed";
        return std::nullopt;
    }
    return bytes;
}

/// The lists one photo's classification produced.
struct RerunVerdicts {
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    std::vector<VoteAnimal> votes;
    std::vector<std::pair<std::int64_t, std::vector<float>>> embeddings;
    std::vector<BreedRow> breeds;
    std::vector<std::int64_t> empty;
    std::vector<std::int64_t> insect;

    bool has_writes() const { return !candidates.empty() || !empty.empty() || !insect.empty(); }
};

RerunVerdicts rerun_classify(RerunRun& run, std::string_view lr_id,
                             const std::vector<RerunBoxRow>& rows,
                             std::shared_ptr<const common::PixelBytes> pixels, std::uint32_t width,
                             std::uint32_t height) {
    AppState& app = *run.state.app();
    RerunVerdicts v;
    const bool enabled =
        app.settings.with([](const ServerSettings& s) { return s.bioclip_enabled; });
    std::shared_ptr<bioclip::BioclipEngine> engine = app.encoder.get();
    if (!enabled || !engine) return v;
    const auto start = RerunClock::now();
    bioclip::ClassifyTimings sums;
    for (const RerunBoxRow& row : rows) {
        const inference::Detection detection =
            detection_from_row(row.animal_class, row.x, row.y, row.x + row.w, row.y + row.h);
        auto outcome = classify_bounded(run.state, engine, pixels, width, height, detection, 5);
        if (!outcome) continue; // no result: the box keeps its candidates
        sums.preprocess_ms += outcome->timings.preprocess_ms;
        sums.encode_ms += outcome->timings.encode_ms;
        sums.search_ms += outcome->timings.search_ms;
        if (outcome->identified.held_back_for_insects) {
            v.insect.push_back(row.id);
            continue;
        }
        auto& candidates = outcome->identified.candidates;
        if (candidates.empty() || !classify_writeback(candidates)) {
            v.empty.push_back(row.id);
            continue;
        }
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
    if (auto done = write_box_candidates(conn, boxes, v.candidates); !done) return done;
    std::vector<std::int64_t> stored_ids;
    for (const auto& [id, json] : v.candidates)
        stored_ids.push_back(id);
    if (auto voted = photo_vote_apply(conn, lr_id, v.votes, stored_ids); !voted)
        return std::unexpected(voted.error());
    if (auto kept = keep_embeddings(state, conn, v.candidates, v.embeddings); !kept) return kept;
    if (auto done = db::update_ids(
            conn, boxes, "insect_gated = TRUE, candidates = '[]', candidates_geo = NULL", v.insect);
        !done)
        return std::unexpected(done.error());
    if (auto bred = store_breeds(conn, v.breeds); !bred) return bred;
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
    AppState* app = nullptr;
    std::int64_t image_id = 0;
};

/// The conservation scores of the group's classified photos, in one pass once they committed.
void rerun_store_iucn(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    std::vector<std::int64_t> images;
    AppState* app = nullptr;
    for (const db::GroupedWrite* write : writes) {
        const auto* scored = static_cast<const RerunScored*>(write->shared.get());
        if (scored == nullptr) continue;
        app = scored->app;
        images.push_back(scored->image_id);
    }
    if (app != nullptr)
        store_iucn_for_images(conn, TaxonomyHandle{app->taxonomy_mutex, app->taxonomy}, images);
}

/// How many photos a worker keeps detected and on their way to the writer while it classifies
/// an earlier one: their replacements join the writer's groups instead of holding the worker.
constexpr std::size_t kRerunAhead = 4;

/// When a photo's replacement waited for the writer and when it was written.
struct RerunReplaceTiming {
    RerunClock::time_point start = RerunClock::now();
    double wait_ms = 0;
    double ms = 0;
};

/// A photo whose fresh boxes are found and whose replacement is posted (or, in a reset run,
/// already written): what classifying it needs.
struct RerunStaged {
    std::string lr_id;
    std::shared_ptr<const common::PixelBytes> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    /// The detector's boxes; the posted replacement reads them until it is written.
    std::shared_ptr<const std::vector<inference::Detection>> boxes;
    std::shared_ptr<RerunReplaced> replacement = std::make_shared<RerunReplaced>();
    std::shared_ptr<RerunReplaceTiming> timing = std::make_shared<RerunReplaceTiming>();
    std::optional<db::PostedWrite> posted;
    /// A reset run writes in place: its keyword plan to route once the writer is released.
    std::optional<keywords::KwAction> plan;
};

/// What one worker has under way: photos staged in detection order, and its posted final writes.
struct RerunLine {
    std::deque<RerunStaged> staged;
    RerunInFlightLine in_flight;
};

/// A reset run's replacement, in place: the photo's decisions forgotten, the boxes replaced,
/// then the ones to classify read back, in one writer hold.
void rerun_reset_in_place(RerunRun& run, RerunStaged& staged, float floor) {
    AppState& app = *run.state.app();
    auto guard = app.db.writer.lock();
    staged.timing->wait_ms = rerun_ms_since(staged.timing->start);
    db::Connection& conn = guard.conn();
    RerunReplaced& out = *staged.replacement;
    if (auto row = conn.execute("SELECT id FROM images WHERE lr_id = ?", {staged.lr_id});
        row && row->row_count() > 0)
        out.image_id = row->get_int64(0, 0);
    if (out.image_id) {
        staged.plan = reset_photo_decisions(run.state, conn, *out.image_id, staged.lr_id);
        if (auto done = rerun_replace_detections(conn, *out.image_id, *staged.boxes); !done) {
            out.error = done.error();
        } else {
            out.replaced = true;
            if (!staged.boxes->empty())
                out.rows = rerun_rows_to_classify(conn, *out.image_id, floor);
        }
    }
    staged.timing->ms = rerun_ms_since(staged.timing->start) - staged.timing->wait_ms;
}

/// The photo read, decoded and detected, and its replacement handed to the writer; the photo
/// is staged in `line` unless it was finished here. `stop` when the worker must end (a halt).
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

    if (!species_id_available(run.state)) {
        rerun_halt(run, "species_id_off", kSpeciesOffDetail);
        return RerunStep::stop;
    }
    if (!fresh_boxes) {
        rerun_finish_photo(run, lr_id, false, line.in_flight);
        return RerunStep::next_photo;
    }
    staged.boxes = std::make_shared<const std::vector<inference::Detection>>(std::move(*found));
    const float floor =
        app.settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    if (run.reset) {
        rerun_reset_in_place(run, staged, floor);
    } else {
        // The replacement shares its writer hold and transaction with the photos the other
        // workers write at the same moment; the worker goes on meanwhile.
        db::GroupedWrite write =
            rerun_replace_write(lr_id, *staged.boxes, floor, *staged.replacement);
        auto check = std::move(write.check);
        write.check = [check = std::move(check), timing = staged.timing](db::Connection& conn) {
            timing->wait_ms = rerun_ms_since(timing->start);
            return check(conn);
        };
        auto after = std::move(write.after_commit);
        write.after_commit = [after = std::move(after), timing = staged.timing](db::Connection& conn) {
            after(conn);
            timing->ms = rerun_ms_since(timing->start) - timing->wait_ms;
        };
        staged.posted.emplace(app.db.writer.post_grouped(std::move(write)));
    }
    line.staged.push_back(std::move(staged));
    return RerunStep::next_photo;
}

/// Once its replacement is written: the staged photo classified and its verdicts posted.
void rerun_complete(RerunRun& run, RerunStaged& staged, RerunInFlightLine& in_flight) {
    AppState& app = *run.state.app();
    const std::string& lr_id = staged.lr_id;
    const RerunReplaced& replacement = *staged.replacement;
    Result<void> written;
    if (staged.posted) written = staged.posted->wait();
    const std::optional<std::int64_t> image_id = replacement.image_id;
    if (image_id && !replacement.replaced) {
        const Error error =
            written ? replacement.error.value_or(Error{Errc::database, "not committed"})
                    : written.error();
        applog::durable(fmt::format("[wrenlo] rerun {}: boxes not replaced, nothing of the photo "
                                    "changed: {}",
                                    applog::escape_control(lr_id), error.message));
    }
    if (staged.plan) {
        ServerState routing = run.state;
        route_kw_action(routing, *staged.plan, false, std::nullopt);
        route_metadata_with(routing, staged.plan->lr_id, false, nullptr);
    }
    if (image_id && !replacement.replaced) {
        rerun_finish_photo(run, lr_id, false, in_flight);
        return;
    }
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

    auto verdicts = std::make_shared<const RerunVerdicts>(rerun_classify(
        run, lr_id, replacement.rows, staged.pixels, staged.width, staged.height));

    // The verdicts, the journal and the resume record share one writer hold (and one
    // transaction) with the photos the other workers finish at the same moment. The worker
    // goes on with its next photo meanwhile; it waits only when it has too many posted.
    auto timing = std::make_shared<RerunPersistTiming>();
    db::GroupedWrite write;
    write.write = [&run, lr_id, verdicts, timing](db::Connection& conn) -> Result<void> {
        if (!timing->wait_ms) timing->wait_ms = rerun_ms_since(timing->start);
        if (!verdicts->has_writes()) return {};
        return rerun_write_verdicts(run.state, conn, lr_id, *verdicts);
    };
    write.after_commit = [timing](db::Connection&) {
        timing->ms = rerun_ms_since(timing->start) - timing->wait_ms.value_or(0);
    };
    for (const std::int64_t id : verdicts->empty)
        write.rows.emplace_back(&kUnnamedBoxesGone, std::vector<db::Param>{id});
    if (verdicts->has_writes()) {
        write.shared = std::make_shared<RerunScored>(RerunScored{&app, *image_id});
        write.finish = &rerun_store_iucn;
        journal::note_change(write, lr_id, journal::analysis_done);
    }
    if (!run.resume_key.empty()) mark_done_with(write, run.resume_key, lr_id);
    rerun_post(
        in_flight, app.db.writer.post_grouped(std::move(write)),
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

/// Every staged photo finished, then every posted write settled.
void rerun_drain(RerunRun& run, RerunLine& line) {
    while (!line.staged.empty()) {
        rerun_complete(run, line.staged.front(), line.in_flight);
        line.staged.pop_front();
    }
    rerun_settle(line.in_flight);
}

void rerun_worker(RerunRun& run) {
    AppState& app = *run.state.app();
    RerunLine line;
    for (;;) {
        BatchControl control = BatchControl::run;
        {
            std::lock_guard lock(app.work.batch_mutex);
            control = app.work.batch.run_id != run.run_id ? BatchControl::cancel
                                                           : app.work.batch.control;
        }
        // The photos under way are finished first, whatever comes next.
        if (control != BatchControl::run) rerun_drain(run, line);
        // Cancelled, or another batch took the state (this run was superseded).
        if (control == BatchControl::cancel) return;
        if (control == BatchControl::pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        const std::size_t index = run.next.fetch_add(1);
        const bool more = index < run.photos.size() &&
                          rerun_stage(run, run.photos[index], line) == RerunStep::next_photo;
        if (!more) {
            rerun_drain(run, line);
            return;
        }
        while (line.staged.size() > kRerunAhead) {
            rerun_complete(run, line.staged.front(), line.in_flight);
            line.staged.pop_front();
        }
    }
}

/// Runs the workers, then ends the batch (unless another batch replaced it).
void rerun_drive(const std::shared_ptr<RerunRun>& run) {
    AppState& app = *run->state.app();
    const std::size_t workers = rerun_worker_count(run->photos.size(), run->concurrency);
    stderr_line(fmt::format("[wrenlo] rerun workers={}", workers));
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < workers; ++i)
            threads.emplace_back([run] { rerun_worker(*run); });
    }
    app.rerun_progress.with([&](RerunProgress& p) {
        if (p.run_id != run->run_id) return;
        p.updated_at = 0;
        p.active = false;
    });
    std::string reason;
    std::string outcome;
    std::string held_key;
    BatchStatus status = BatchStatus::done;
    BatchControl control = BatchControl::run;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    {
        std::lock_guard lock(app.work.batch_mutex);
        BatchState& batch = app.work.batch;
        if (batch.run_id != run->run_id) {
            stderr_line(fmt::format("[wrenlo] rerun complete: {} images", run->processed.load()));
            return;
        }
        switch (batch.control) {
        case BatchControl::run:
            batch.status = BatchStatus::done;
            if (batch.total != 0) batch.done = batch.total;
            outcome = "done";
            break;
        case BatchControl::cancel:
            batch.status = BatchStatus::cancelled;
            batch.control = BatchControl::run;
            outcome = "cancelled";
            break;
        case BatchControl::pause:
            batch.status = BatchStatus::paused;
            outcome = "paused";
            break;
        }
        status = batch.status;
        control = batch.control;
        reason = batch.reason;
        done = batch.done;
        total = batch.total;
        held_key = batch.resume_key;
    }
    applog::durable(fmt::format("BATCH DONE (rerun, reason={}) — {} {}/{}",
                                reason.empty() ? "none" : applog::escape_control(reason), outcome,
                                done, total));
    if (!run->resume_key.empty() && run->resume_key == held_key)
        settle(run->state, run->resume_key, status, control);
    stderr_line(fmt::format("[wrenlo] rerun complete: {} images", run->processed.load()));
    try_dispatch_next(run->state);
}

std::vector<RerunPhoto> rerun_select_photos(db::Connection& conn, std::string_view scope,
                                            const std::optional<std::string>& catalog) {
    std::string sql =
        "SELECT DISTINCT i.lr_id, i.thumbnail_path " + std::string(rerun_from_where(scope));
    std::vector<db::Param> params;
    if (catalog) {
        sql += " AND i.catalog = ?";
        params.emplace_back(*catalog);
    }
    std::vector<RerunPhoto> photos;
    auto rows = conn.execute(sql, params);
    if (!rows) return photos;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_text(r, 0);
        auto thumb = rows->get_text(r, 1);
        if (!id || !thumb) continue;
        photos.push_back(RerunPhoto{std::move(*id), std::move(thumb)});
    }
    return photos;
}

std::string rerun_label(AppState& app, const std::optional<std::string>& catalog) {
    if (catalog && !catalog->empty()) return *catalog;
    if (auto open = app.lr_open_catalog.get(); open && !open->empty()) return *open;
    return "Re-analysis";
}

} // namespace

std::string_view rerun_from_where(std::string_view scope) {
    if (scope == "unvalidated")
        return "FROM images i JOIN detections d ON d.image_id = i.id WHERE d.state = 'to_review' "
               "AND i.thumbnail_path IS NOT NULL";
    return "FROM images i WHERE i.thumbnail_path IS NOT NULL";
}

std::optional<keywords::KwAction> reset_photo_decisions(const ServerState& state,
                                                        db::Connection& conn, std::int64_t image_id,
                                                        std::string_view lr_id) {
    std::vector<std::int64_t> ids;
    if (auto rows = conn.execute("SELECT id FROM detections WHERE image_id = ?", {image_id}))
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_int64(r, 0)) ids.push_back(*id);
    std::optional<keywords::KwAction> plan;
    AppState* app = state.app();
    if (!ids.empty() && app != nullptr) {
        const std::string lang = keyword_lang(state);
        const auto detail = app->settings.with([](const ServerSettings& s) {
            return keywords::KeywordDetail::from_setting(s.keyword_detail);
        });
        // Writer first, then the taxonomy.
        std::lock_guard taxonomy_lock(app->taxonomy_mutex);
        const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
        plan = keywords::plan_revert_boxes(conn, ids, tax, lang, detail);
    }
    (void)conn.execute("DELETE FROM detections WHERE image_id = ?", {image_id});
    (void)conn.execute("DELETE FROM detection_refusals WHERE lr_id = ?", {lr_id});
    journal::record_change_for_image(conn, image_id, journal::detections_changed);
    applog::durable(fmt::format("RESET (re-analyse from scratch) — {}: {} box(es) and every "
                                "deleted zone forgotten{}",
                                applog::escape_control(lr_id), ids.size(),
                                plan ? ", their keywords removed" : ""));
    return plan;
}

std::string rerun_bioclip_perf_line(std::string_view lr_id, std::size_t dets, double classify_ms,
                                    double preprocess_ms, double encode_ms, double search_ms) {
    const double per_det = dets == 0 ? 0.0 : classify_ms / double(dets);
    return fmt::format("stage=bioclip lr_id={} dets={} decode_ms=0.0 classify_ms={:.1f} "
                       "preprocess_ms={:.1f} encode_ms={:.1f} search_ms={:.1f} per_det_ms={:.1f}",
                       lr_id, dets, classify_ms, preprocess_ms, encode_ms, search_ms, per_det);
}

std::size_t rerun_worker_count(std::size_t photos, std::optional<std::uint64_t> concurrency) {
    const std::uint64_t wanted = concurrency ? std::max<std::uint64_t>(*concurrency, 1) : 3;
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::size_t>(photos, 1), wanted));
}

void set_rerun_write_hook(RerunWriteHook hook) {
    std::lock_guard lock(rerun_hook_mutex);
    rerun_write_hook = std::move(hook);
}

void start_rerun_batch(const ServerState& state, const Rerun& job, std::uint64_t run_id) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const std::string label = rerun_label(*app, job.catalog);
    const bool by_ids = !job.lr_ids.empty();
    const std::string scope = by_ids ? std::string("all") : job.scope;
    const std::optional<std::string> catalog = by_ids ? std::nullopt : job.catalog;
    const lrcat::LrSelection selection = by_ids ? lrcat::LrSelection{} : job.selection;
    const bool reset = by_ids && job.reset;

    std::vector<RerunPhoto> photos;
    {
        auto guard = app->db.writer.lock();
        photos = rerun_select_photos(guard.conn(), scope, catalog);
    }
    if (!selection.is_empty()) {
        std::set<std::string> designated;
        if (catalog) {
            if (auto local = local_scope_ids(state, *catalog, selection.nodes)) {
                designated = std::move(*local);
            } else if (auto path = lrcat_path_for(state, catalog)) {
                auto ids = resolve_lr_scope_ids(state, *path, selection);
                designated.insert(ids.begin(), ids.end());
            }
        }
        const std::size_t before = photos.size();
        std::erase_if(photos, [&](const RerunPhoto& p) { return !designated.contains(p.lr_id); });
        stderr_line(fmt::format("[wrenlo] rerun: sélection de {} élément(s) → {} photo(s) "
                                "désignée(s), {}/{} retenue(s)",
                                selection.nodes.size(), designated.size(), photos.size(), before));
    }
    if (by_ids) {
        const std::unordered_set<std::string> wanted(job.lr_ids.begin(), job.lr_ids.end());
        std::erase_if(photos, [&](const RerunPhoto& p) { return !wanted.contains(p.lr_id); });
    }

    const std::string key =
        by_ids ? std::string() : rerun_key(scope, catalog, selection);
    const std::string models = model_key(state);
    const std::int64_t now = static_cast<std::int64_t>(unix_seconds_now());
    std::uint64_t total = photos.size();
    std::uint64_t already = 0;
    if (!key.empty()) {
        nlohmann::json work = nlohmann::json::object();
        work["scope"] = scope;
        work["catalog"] = catalog ? nlohmann::json(*catalog) : nlohmann::json(nullptr);
        work["reason"] = job.reason;
        work["selection"] = nlohmann::json{{"nodes", selection.nodes}};
        work["label"] = label;
        if (job.queued_models) {
            work["queued_at"] = job.queued_at.value_or(0);
            work["queued_models"] = *job.queued_models;
        }
        {
            std::lock_guard lock(app->work.chain_mutex);
            if (const auto& active = app->work.active_chain;
                active && active->kind == "rerun" && active->label == label)
                work["chain"] = chain_json(active->chain);
        }
        std::set<std::string> skip;
        {
            auto guard = app->db.writer.lock();
            if (job.queued_models && *job.queued_models == models && job.queued_at)
                skip = analysed_since_in(guard.conn(), catalog,
                                                       static_cast<std::int64_t>(*job.queued_at));
            if (auto done = begin(guard.conn(), key, "rerun", work, models,
                                                static_cast<std::int64_t>(total), now))
                skip.insert(done->begin(), done->end());
        }
        std::erase_if(photos, [&](const RerunPhoto& p) { return skip.contains(p.lr_id); });
        already = total - photos.size();
    }
    stderr_line(
        fmt::format("[wrenlo] rerun scope={} total={} already_done={}", scope, total, already));
    app->rerun_progress.set(
        RerunProgress{std::nullopt, already, total, static_cast<std::uint64_t>(now), true, run_id});

    const bool paused =
        !key.empty() && app->paused_resume_keys.with(
                            [&](std::set<std::string>& keys) { return keys.erase(key) > 0; });
    bool replaced = false;
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        replaced = batch.run_id != run_id;
    }
    if (replaced) {
        // Another batch took the state before this one could start: leave it alone.
        app->rerun_progress.with([&](RerunProgress& p) {
            if (p.run_id == run_id) p.active = false;
        });
        return;
    }
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        if (batch.run_id != run_id) return;
        batch = running_batch("rerun", label, run_id, paused);
        batch.reason = job.reason;
        batch.resume_key = key;
        batch.total = total;
        batch.done = already;
        batch.resumed_from = already;
        batch.started_at = static_cast<std::uint64_t>(now);
    }
    if (paused) note_control(state);
    applog::durable(fmt::format(
        "BATCH STARTED (rerun, reason={}) — {}, scope={}, {} photo(s){}{}",
        job.reason.empty() ? "none" : applog::escape_control(job.reason), label, scope, total,
        already != 0 ? fmt::format(", resumed at {}", already) : "", paused ? ", paused" : ""));

    auto run = std::make_shared<RerunRun>();
    run->state = state;
    run->run_id = run_id;
    run->photos = std::move(photos);
    run->processed = already;
    run->resume_key = key;
    run->total = total;
    run->reset = reset;
    run->concurrency = job.concurrency;
    start_runner_thread(state, "rerun", run_id, [run] { rerun_drive(run); });
}

} // namespace server

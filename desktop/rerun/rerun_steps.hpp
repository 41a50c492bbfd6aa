// The pieces of a re-run shared by its files: the run's record, a worker's line of staged and
// posted photos, and the steps that one file hands the others.
#pragma once

#include "core/common/pixel_bytes.hpp"
#include "core/common/result.hpp"
#include "core/db/writer_db.hpp"
#include "core/inference/detector.hpp"
#include "core/keywords/kw_action.hpp"
#include "desktop/detections/edit_file_sync.hpp"
#include "desktop/ingest/rerun_replace.hpp"
#include "desktop/server/server_state.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

using RerunClock = std::chrono::steady_clock;

inline double rerun_ms_since(RerunClock::time_point start) {
    return std::chrono::duration<double, std::milli>(RerunClock::now() - start).count();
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

/// A worker's photo whose final write is posted, and what finishes the photo once written.
struct RerunInFlight {
    db::PostedWrite posted;
    std::function<void(const Result<void>&)> then;
};

/// A worker's photos whose final writes are posted, oldest first.
using RerunInFlightLine = std::deque<RerunInFlight>;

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
    /// A reset photo's file writes: its file sync row written with the reset, the photo held
    /// from the backlog until they ran.
    std::shared_ptr<EditFileSync> files;
};

/// What one worker has under way: photos staged in detection order, and its posted final writes.
struct RerunLine {
    std::deque<RerunStaged> staged;
    RerunInFlightLine in_flight;
};

// rerun_workers.cpp

/// Posts a photo's final write; first the oldest are settled while the worker has as many as
/// it may keep posted.
void rerun_post(RerunInFlightLine& in_flight, db::PostedWrite posted,
                std::function<void(const Result<void>&)> then);

/// Counts the photo finished: the counters, the progress record and the batch's `done`.
void rerun_count_photo(RerunRun& run, const std::string& lr_id);

/// Records the photo finished: done in the resume store when `recorded` (posted: it shares the
/// writer hold of the photos other workers write at the same moment, and the photo is counted
/// once it is written), otherwise counted at once.
void rerun_finish_photo(RerunRun& run, const std::string& lr_id, bool recorded,
                        RerunInFlightLine& in_flight);

/// Runs the workers, then ends the batch (unless another batch replaced it).
void rerun_drive(const std::shared_ptr<RerunRun>& run);

// rerun_photo.cpp

/// The photo read, decoded and detected, and its replacement handed to the writer; the photo
/// is staged in `line` unless it was finished here. `stop` when the worker must end (a halt).
RerunStep rerun_stage(RerunRun& run, const RerunPhoto& photo, RerunLine& line);

/// Once its replacement is written: the staged photo classified and its verdicts posted.
void rerun_complete(RerunRun& run, RerunStaged& staged, RerunInFlightLine& in_flight);

// rerun_end.cpp

/// Once the workers are done: the progress set idle, the batch's outcome read from its control
/// and logged, the resume row settled and the next batch dispatched, unless another batch
/// replaced this one.
void rerun_end(RerunRun& run);

} // namespace server

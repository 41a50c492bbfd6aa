// Re-run batches: photos already stored are analysed again from their thumbnails (detector,
// box replacement, species encoder) by a small pool of worker threads, resumable through the
// batch resume store.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/keywords/kw_action.hpp"
#include "desktop/batch/work_queue.hpp"
#include "desktop/ingest/rerun_replace.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class EditFileSync;
class ServerState;

/// The FROM clause of a scope: "unvalidated" joins the boxes still to review, any other scope
/// takes every photo with a thumbnail.
std::string_view rerun_from_where(std::string_view scope);

/// Forgets every decision of the photo: its boxes and its deleted zones go, one
/// "detections_changed" change is journalled and a durable "RESET" line written. Returns the plan
/// that removes the species keywords the boxes wrote, when one was made; with a plan, `files`
/// (when given) first gives the photo its file sync row, so that a crash before the plan's
/// writes leaves the photo to the backlog. Runs on `conn` (the writer, held by the caller). The
/// database's error, with nothing forgotten, when the row could not be stored.
Result<std::optional<keywords::KwAction>> reset_photo_decisions(const ServerState& state,
                                                                db::Connection& conn,
                                                                std::int64_t image_id,
                                                                std::string_view lr_id,
                                                                EditFileSync* files);

/// "stage=bioclip lr_id=… dets=… decode_ms=0.0 classify_ms=… preprocess_ms=… encode_ms=…
/// search_ms=… per_det_ms=…" with one decimal; per_det_ms is 0.0 without boxes.
std::string rerun_bioclip_perf_line(std::string_view lr_id, std::size_t dets, double classify_ms,
                                    double preprocess_ms, double encode_ms, double search_ms);

/// Worker threads of a run: min(max(photos, 1), c), c = max(concurrency, 1) or 3 when absent.
std::size_t rerun_worker_count(std::size_t photos, std::optional<std::uint64_t> concurrency);

/// Starts the re-run `job` that the dispatcher made batch `run_id`: chooses the photos, opens or
/// resumes its resume row, sets the batch state and hands the photos to the driver thread.
/// Returns once the driver is started. Never fails.
void start_rerun_batch(const ServerState& state, const Rerun& job, std::uint64_t run_id);

/// Test hook run on the writer inside each photo's classification transaction before its
/// commit; a failure rolls the photo's classification back. Empty by default.
using RerunWriteHook = std::function<Result<void>(db::Connection&)>;
void set_rerun_write_hook(RerunWriteHook hook);

/// For tests: how many runs have ended, counted once a run's end has done everything (its line,
/// its resume row, the next batch's dispatch) — the progress turns inactive before that.
std::uint64_t rerun_ends_for_tests();

} // namespace server

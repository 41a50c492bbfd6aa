// The steps of a folder scan shared by its files (plan, apply, take-over, ingest): the job's
// record, what the walk and the load hand the plan, and what the plan hands the ingest.
#pragma once

#include "core/common/result.hpp"
#include "core/source_health/io_class.hpp"
#include "core/source_scan/known_index.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;
struct AppState;

using ScanClockNow = std::chrono::steady_clock;

inline std::uint64_t scan_ms_since(ScanClockNow::time_point start) {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(ScanClockNow::now() - start).count());
}

/// One running job: what every step needs.
struct ScanJob {
    const ServerState& state;
    AppState& app;
    const std::string& catalog;
    const std::string& root;
    std::uint64_t generation = 0;
    std::string quoted; ///< the catalog as it appears in log lines
};

/// The stored photos, their index and the probe of the source they gave its sample. The index
/// points at `files`, so the record stays put.
struct ScanKnown {
    std::vector<source_scan::KnownFile> files;
    std::optional<source_scan::KnownIndex> index;       ///< set when the load succeeded
    std::optional<Error> error;                         ///< set when it failed
    std::optional<source_health::ProbeFailure> problem; ///< the probe's, after a load

    ScanKnown() = default;
    ScanKnown(const ScanKnown&) = delete;
    ScanKnown& operator=(const ScanKnown&) = delete;
};

/// The walk's files after pairing, with what the plan and the summary need from the walk.
struct ScanWalk {
    std::vector<source_scan::ScannedFile> files;
    std::vector<source_scan::UnreadablePath> unreadable;
    source_scan::PairCompanions partners;
    std::vector<std::string> passed_over; ///< folders the walk did not enter (trash, our own)
    std::size_t ids_read = 0;
    std::uint64_t walk_ms = 0;
};

/// The walk as read from disk, before the stored photos are consulted.
struct ScanTree {
    source_scan::WalkOutcome walk;
    std::uint64_t walk_ms = 0;
};

/// Handed from the scan to its ingest phase.
struct IngestPhase {
    std::vector<source_scan::IngestItem> ingest;
    std::vector<std::string> held_away; ///< the plan's, a new file may be one of them moved
    std::vector<std::string> left_out;  ///< the plan's, the same
    std::uint64_t refreshes = 0;
    std::uint64_t reanalysed = 0;
    source_scan::PairCompanions partners;
    std::vector<std::string> excluded;
    std::uint64_t moved = 0;
    std::uint64_t retired = 0;
    std::uint64_t unchanged = 0;
    std::uint64_t photos = 0;
    std::uint64_t walk_ms = 0;
    std::uint64_t diff_ms = 0;
    ScanClockNow::time_point ingest_clock;
};

/// Keeps in `list` the entries `keep` says yes to, in order.
template <class T, class Keep> void scan_keep(std::vector<T>& list, Keep keep) {
    std::erase_if(list, [&](const T& item) { return !keep(item); });
}

// source_scan_plan.cpp

/// Pauses the batch (while it is still this job's) with `reason`, sets the progress idle and
/// tells the page; nothing is applied and nothing is dispatched.
void scan_refuse(const ScanJob& job, std::string_view line, std::string_view reason);

/// Reconciles the source's exclusions under `removal_gate` and the writer, then reads the
/// excluded folders into `excluded` when given; false when the reconciliation failed (logged
/// durably with `line`).
bool scan_reconcile(const ScanJob& job, std::string_view line,
                    std::vector<std::string>* excluded = nullptr);

/// Walks the source on this thread while the stored photos load, and the source is probed, on
/// another: the two share nothing and the walk is the longer, so the load costs no time of its
/// own. Both are done on return; the load runs first, on this thread, when no thread can be
/// started. A walk of a source the probe or the load then refuses is dropped.
ScanTree scan_walk_beside_load(const ScanJob& job, ScanKnown& known,
                               const std::vector<std::string>& excluded);

/// Steps 9-11: refuses the scan when the root could not be read (nothing is then returned),
/// reports names that are not UTF-8, fills the file identities and sets RAW+JPEG pairs aside.
std::optional<ScanWalk> scan_walk(const ScanJob& job, const source_scan::KnownIndex& known,
                                  ScanTree tree);

/// Steps 12-14: the plan (full or quick), retirements held back for unreadable paths, the
/// plan's log line and the plausibility check. Nothing when the plan is implausible: the scan
/// is then refused. `diff_ms` receives the planning time.
std::optional<source_scan::ScanPlan> scan_plan(const ScanJob& job,
                                               const source_scan::KnownIndex& index,
                                               const ScanWalk& walked, bool full,
                                               std::uint64_t& diff_ms);

/// Photos of a folder excluded but not yet parked look missing to the walk: they wait for the
/// next reconciliation instead of being deleted, and no new file takes one held for its disk.
void scan_hold_excluded(const ScanJob& job, const std::vector<source_scan::KnownFile>& known,
                        const std::vector<std::string>& excluded, source_scan::ScanPlan& plan);

/// Runs the test hook set between the plan and its application, if any.
void scan_after_plan_hook();

// source_scan_apply.cpp

/// Step 15: keeps in the plan only the ingests, retirements and refreshes inside the selected
/// folders (nothing changes without a selection); the retirements of the other folders go to
/// `left_out`, and the held ones all stay, for the ingest's match by bytes.
void scan_apply_scope(const ScanJob& job, const std::vector<std::string>& scope,
                      source_scan::ScanPlan& plan);

/// Steps 16-17: moves (a full rescan's renames with them) and identity back-fills, one writer
/// hold per list; failures are ignored.
void scan_apply_moves(const ScanJob& job, const source_scan::ScanPlan& plan);

/// Step 18: removes the retired photos, then their thumbnails; a failed removal keeps both and
/// is reported on stderr.
void scan_retire(const ScanJob& job, const source_scan::ScanPlan& plan);

/// Step 19: re-reads the changed photos under their identifiers, batch progress included,
/// until a cancel. Returns how many were re-analysed (pixels changed).
std::uint64_t scan_refresh(const ScanJob& job, const source_scan::ScanPlan& plan);

// source_scan_retired.cpp

/// At the start of a scan: drops the source's kept-aside photos whose 30 days are over.
void scan_purge_retired(const ScanJob& job);

/// Takes out of the plan's new files those that are kept-aside photos come back (same path or
/// identity with the same size and time) into `plan.restore`; a full rescan's files that kept a
/// stored identifier are not looked at.
void scan_match_retired(const ScanJob& job, const source_scan::KnownIndex& index, bool full,
                        source_scan::ScanPlan& plan);

/// Brings the plan's returning photos back at their new place with new thumbnails; a full
/// rescan then reads them again under their identifier, as it does every photo.
void scan_restore(const ScanJob& job, bool full, source_scan::ScanPlan& plan);

// source_scan_takeover.cpp

/// Step 20: loose files that now lie inside the folder join it with their identifier and
/// analysis (re-read when their file changed); they leave the plan's ingest list.
void scan_take_loose(const ScanJob& job, source_scan::ScanPlan& plan);

// source_scan_ingest.cpp

/// The new files on worker threads, the second reconciliation, the summary and the finish.
void scan_ingest_phase(const ScanJob& job, IngestPhase phase);

} // namespace server

// The analysis work queue: batches that arrive while another runs wait here, and the same work
// is never waiting twice nor queued while it runs.
#pragma once

#include "core/lrcat/scope.hpp"
#include "desktop/batch/source_jobs.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace server {

/// Position of a job in a chain of batches started together.
struct BatchChain {
    std::string id;
    std::uint32_t step = 1;
    std::uint32_t of = 1;
    friend bool operator==(const BatchChain&, const BatchChain&) = default;

    /// Id of 1 to 64 bytes, `of` from 2 to 8, `step` from 1 to `of`; an invalid chain counts as
    /// none everywhere.
    bool valid() const;
    /// The member "chain" of a request body ({id, step, of} or [id, step, of]) when it reads as a
    /// valid chain; nothing otherwise, never an error.
    static std::optional<BatchChain> from_body(const nlohmann::json& body);
};

/// Analysis of a Lightroom catalog's photos.
struct LightroomScope {
    std::optional<std::string> catalog; ///< absent: the catalog Lightroom has open
    std::string scope;
    lrcat::LrSelection selection;
    bool implicit_scope = false; ///< no selection was asked for
};
/// Scan of a folder source.
struct Folder {
    std::string catalog;            ///< the source's name
    std::string root;               ///< its root folder as stored
    std::vector<std::string> scope; ///< import scope entries; empty: the whole folder
    bool full = false;              ///< every file ingested again under its kept identifier
};
struct Metadata {
    std::string source;
    std::string mode;
    std::vector<std::string> ids;
};
struct ApplePhotos {
    std::string library;
    std::optional<std::vector<std::string>> ids;
};
struct GooglePick {
    std::string source;
    nlohmann::json picker_session; ///< the picking session, kept as its JSON form
    std::optional<std::string> album;
};
struct LrCloud {
    std::string album;
    std::optional<std::vector<std::string>> ids;
};
struct Independent {
    std::vector<std::string> paths;
};
struct Rerun {
    std::string label; ///< not part of the same-work test
    std::string scope;
    std::optional<std::string> catalog;
    std::string reason; ///< at most 64 characters; empty when none was given
    lrcat::LrSelection selection;
    std::vector<std::string> lr_ids; ///< when not empty, exactly these photos
    std::optional<std::uint64_t> concurrency;
    std::optional<std::uint64_t> queued_at;    ///< not part of the same-work test
    std::optional<std::string> queued_models;  ///< not part of the same-work test
    bool reset = false;
};
struct ReacquireFiles {
    std::string source;
    std::vector<std::string> ids;
};
struct AppleReacquire {
    std::string source;
    std::vector<std::string> ids;
};
struct ReacquireLightroom {
    std::string source;
    std::vector<std::string> ids;
};

/// What a queued or running batch does.
using QueuedWork =
    std::variant<LightroomScope, Folder, Metadata, ApplePhotos,
                 GooglePick, LrCloud, Independent, Rerun,
                 ReacquireFiles, AppleReacquire, ReacquireLightroom>;

/// One waiting job.
struct QueueEntry {
    std::string source;
    QueuedWork work;
    std::optional<BatchChain> chain;
    std::string kind; ///< "lr", "folder", "metadata", "apple", "google", ...; its own copy
    std::uint64_t id = 0;
};

/// Whether two works are the same work (Google picks and independent files never are).
bool meme_travail(const QueuedWork& a, const QueuedWork& b);

/// Whether the job works for the photo source `source`: queued under its name, or a re-run of
/// its photos.
bool works_for_source(const QueueEntry& entry, std::string_view source);

/// Status of the analysis batch.
enum class BatchStatus : std::uint8_t { idle, running, paused, cancelled, done };
/// The word the batch's runner obeys (and the Lightroom plug-in receives).
enum class BatchControl : std::uint8_t { run, pause, cancel };

/// JSON words of the status and the control.
std::string_view status_word(BatchStatus status);
std::string_view control_word(BatchControl control);

/// The one analysis batch: its status machine, what it works and its progress. The default
/// value is the idle state of a fresh start.
struct BatchState {
    BatchStatus status = BatchStatus::idle;
    BatchControl control = BatchControl::run;
    std::string kind;     ///< "lr", "folder", "metadata", "rerun", ...; empty before the first
    std::string name;     ///< shown to the user; the queue entry's label
    std::string scope;
    lrcat::LrSelection selection;
    std::string halted;   ///< short word of the last halt; emptied on resume
    std::string reason;   ///< what a re-run was asked with
    std::string source_path;
    std::string resume_key; ///< row in the resume store; empty when not resumable
    std::set<std::string> processed_ids; ///< photos received during an "lr" batch
    std::uint64_t total = 0;
    std::uint64_t done = 0;
    std::uint64_t started_at = 0; ///< seconds since 1970
    std::uint64_t run_id = 0;     ///< from the batch counter; changes with every batch start
    std::uint64_t analyzed_at_start = 0;
    std::uint64_t lr_progress_at = 0; ///< last sign of progress of a Lightroom batch
    std::uint64_t resumed_from = 0;
    std::uint64_t master_reads = 0;
    std::uint64_t icloud_fetches = 0;
    std::optional<std::uint64_t> icloud_to_download;
    std::uint64_t icloud_waiting = 0;
    std::uint64_t scanned = 0;
    std::uint64_t scan_total = 0;
    std::uint64_t sent = 0;
    std::uint64_t skipped = 0;
    bool recovering_lr = false;
    bool recycling_lr = false;
    /// The job ended at a refusal and nothing runs behind the pause: a resume runs the same
    /// work again, and a new job of the same kind takes the batch's place.
    bool refused = false;

    /// Running or paused.
    bool active() const {
        return status == BatchStatus::running || status == BatchStatus::paused;
    }
    /// The batch JSON without "chain" (keys in byte order).
    nlohmann::json to_json() const;
};

/// The job the dispatcher started last, when it belongs to a chain.
struct ActiveChain {
    std::string kind;
    std::string label;
    BatchChain chain;
};

/// The queue with the running batch's facts. Locks are always taken in the dispatcher's order:
/// batch, then queue, then running work.
class WorkQueue {
public:
    /// Queues a job unless the same work waits or runs. Returns the new entry's id (from 1), the
    /// waiting entry's id when the same work waits, 0 when it is the running batch's work. A
    /// refused batch of the same kind is ended first (cancelled), so the queue moves on. The
    /// check and the append happen under one hold. Never fails.
    std::uint64_t enqueue_batch_in_chain(std::string_view kind, std::string source, QueuedWork work,
                                         std::optional<BatchChain> chain);
    /// `enqueue_batch_in_chain` without a chain.
    std::uint64_t enqueue_batch(std::string_view kind, std::string source, QueuedWork work);
    /// Whether an entry with this id waits in the queue (0 never does).
    bool is_queued(std::uint64_t id) const;

    std::mutex batch_mutex;
    BatchState batch;
    mutable std::mutex queue_mutex;
    std::deque<QueueEntry> queue;
    std::mutex running_mutex;
    std::optional<QueuedWork> running_work;
    std::mutex chain_mutex;
    std::optional<ActiveChain> active_chain;
    /// Next value becomes a started batch's `run_id`.
    std::atomic<std::uint64_t> batch_run_counter{1};
    /// The jobs working for each source now, and the sources being removed.
    SourceJobs source_jobs;

private:
    std::mutex ids_mutex_;
    std::uint64_t last_id_ = 0;
};

} // namespace server

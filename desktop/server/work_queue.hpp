// The analysis work queue: batches that arrive while another runs wait here, and the same work
// is never waiting twice nor queued while it runs.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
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
};

namespace work {
struct Lightroom {
    std::string catalog;
    std::optional<std::string> scope;
    std::optional<std::vector<std::string>> photo_ids; ///< absent when no explicit list was given
    bool all = false;                                  ///< set when the list is absent
};
struct Folder {
    std::string path;
    std::string label;
    std::vector<std::string> files;
    bool flag = false;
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
    std::string source;                   ///< (1)
    std::optional<std::string> scope;     ///< (2)
    std::string mode;                     ///< (3)
    std::vector<std::string> ids;         ///< (4)
    std::vector<std::string> steps;       ///< (5)
    std::optional<std::string> label;     ///< (6) not part of the same-work test
    std::optional<std::uint64_t> session; ///< (7)
    bool force = false;                   ///< (8)
};
struct Reacquire {
    std::string source;
    std::vector<std::string> ids;
};
struct AppleReacquire {
    std::string source;
    std::vector<std::string> ids;
};
struct LrReacquire {
    std::string source;
    std::vector<std::string> ids;
};
} // namespace work

/// What a queued or running batch does.
using QueuedWork = std::variant<work::Lightroom, work::Folder, work::Metadata, work::ApplePhotos,
                                work::GooglePick, work::LrCloud, work::Independent, work::Rerun,
                                work::Reacquire, work::AppleReacquire, work::LrReacquire>;

/// One waiting job.
struct QueueEntry {
    std::string source;
    QueuedWork work;
    std::optional<BatchChain> chain;
    std::string_view kind; ///< "lr", "folder", "metadata", "apple", "google", ...
    std::uint64_t id = 0;
};

/// Whether two works are the same work (Google picks and independent files never are).
bool meme_travail(const QueuedWork& a, const QueuedWork& b);

/// Status of the analysis batch.
enum class BatchStatus { idle, running, paused, cancelled, done };

/// The current analysis batch, as far as the queue needs it; the batch engine adds the rest.
struct BatchState {
    BatchStatus status = BatchStatus::idle;
    std::string kind;
    std::string source;
};

/// The queue with the running batch's facts. Locks are always taken in the dispatcher's order:
/// batch, then queue, then running work.
class WorkQueue {
public:
    /// Queues a job unless the same work waits or runs. Returns the new entry's id (from 1), the
    /// waiting entry's id when the same work waits, 0 when it is the running batch's work. The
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
    std::optional<std::pair<std::string, BatchChain>> running_chain; ///< (source, chain)

private:
    std::mutex ids_mutex_;
    std::uint64_t last_id_ = 0;
};

} // namespace server

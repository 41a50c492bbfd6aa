// The analysis work queue.
#include "desktop/batch/work_queue.hpp"

namespace server {

namespace {
// Keeps the waiting jobs free of duplicates. A new job is compared first with each waiting entry,
// then with the work of the active batch, and is appended with a fresh id only when neither
// matches. meme_travail decides equality through the Same visitor, while labels and kinds are
// checked around it, since they are stored beside the work. The id counter has its own lock, taken
// last, inside the batch and queue locks.
std::string_view batch_kind(std::string_view kind) {
    // A direct analysis of a Lightroom catalog is the same batch kind as a plug-in one.
    return kind == "lrcat" ? std::string_view("lr") : kind;
}

// Overload resolution prefers the exact, non-template overloads, so the template catches pairs of
// different alternatives. A new alternative without its own overload would still compile, but
// would never equal itself and could be queued twice.
struct Same {
    template <class A, class B> bool operator()(const A&, const B&) const { return false; }
    bool operator()(const server::LightroomScope& a, const server::LightroomScope& b) const {
        if (a.catalog != b.catalog || a.scope != b.scope || a.implicit_scope != b.implicit_scope)
            return false;
        // The flags are already known to be equal here, so an implicit scope on one side means
        // both, and their selections are ignored.
        return a.implicit_scope || a.selection.nodes == b.selection.nodes;
    }
    bool operator()(const server::Folder& a, const server::Folder& b) const {
        return a.catalog == b.catalog && a.root == b.root && a.full == b.full && a.scope == b.scope;
    }
    bool operator()(const server::Metadata& a, const server::Metadata& b) const {
        return a.source == b.source && a.mode == b.mode && a.ids == b.ids;
    }
    bool operator()(const server::ApplePhotos& a, const server::ApplePhotos& b) const {
        return a.library == b.library && a.ids == b.ids;
    }
    bool operator()(const server::GooglePick&, const server::GooglePick&) const { return false; }
    bool operator()(const server::LrCloud& a, const server::LrCloud& b) const {
        return a.album == b.album && a.ids == b.ids;
    }
    bool operator()(const server::Independent&, const server::Independent&) const { return false; }
    bool operator()(const server::Rerun& a, const server::Rerun& b) const {
        // Concurrency and reset count too: the same photos asked for with reset and without it
        // make two separate jobs.
        return a.scope == b.scope && a.catalog == b.catalog && a.reason == b.reason &&
               a.selection.nodes == b.selection.nodes && a.lr_ids == b.lr_ids &&
               a.concurrency == b.concurrency && a.reset == b.reset;
    }
    bool operator()(const server::ReacquireFiles& a, const server::ReacquireFiles& b) const {
        return a.source == b.source && a.ids == b.ids;
    }
    bool operator()(const server::AppleReacquire& a, const server::AppleReacquire& b) const {
        return a.source == b.source && a.ids == b.ids;
    }
    bool operator()(const server::ReacquireLightroom& a,
                    const server::ReacquireLightroom& b) const {
        return a.source == b.source && a.ids == b.ids;
    }
};
} // namespace

bool meme_travail(const QueuedWork& a, const QueuedWork& b) {
    return std::visit(Same{}, a, b);
}

bool works_for_source(const QueueEntry& entry, std::string_view source) {
    if (entry.source == source) return true;
    const auto* rerun = std::get_if<Rerun>(&entry.work);
    // An absent catalog equals no text, so such a re-run matches only through its entry's source.
    return rerun != nullptr && rerun->catalog == source;
}

std::uint64_t WorkQueue::enqueue_batch_in_chain(std::string_view kind, std::string source,
                                                QueuedWork work, std::optional<BatchChain> chain) {
    // One hold over batch and queue for the whole call, so two equal requests arriving together
    // cannot both be appended.
    std::lock_guard batch_lock(batch_mutex);
    std::lock_guard queue_lock(queue_mutex);
    // Nothing runs behind a refused batch: the new job replaces it instead of waiting forever.
    if (batch.refused && batch.status == BatchStatus::paused && batch.kind == kind) {
        // This comes before the active test below: once cancelled, the refused batch no longer
        // counts as active, so even identical work is queued instead of answered with 0.
        batch.status = BatchStatus::cancelled;
        batch.control = BatchControl::cancel;
        batch.refused = false;
    }
    for (const QueueEntry& entry : queue) {
        // A re-run's label follows the open catalog and does not tell two works apart.
        const bool same_label = entry.source == source || kind == "rerun";
        // On a match the waiting entry stays as it is, and the chain passed in is dropped.
        if (entry.kind == kind && same_label && meme_travail(entry.work, work)) {
            return entry.id;
        }
    }
    const bool active = batch.status == BatchStatus::running || batch.status == BatchStatus::paused;
    if (active && batch_kind(batch.kind) == batch_kind(kind) &&
        (batch.name == source || kind == "rerun")) {
        std::lock_guard running_lock(running_mutex);
        // Without running work there is nothing to compare, and the job is queued even though kind
        // and name agree.
        if (running_work && meme_travail(*running_work, work)) return 0;
    }
    std::uint64_t id = 0;
    {
        std::lock_guard ids_lock(ids_mutex_);
        // Incrementing first makes 1 the first id and keeps 0 free for "already running".
        // Duplicates have returned by now and use up no number.
        id = ++last_id_;
    }
    // The moves must stay after the comparisons, which still read source and work.
    queue.push_back(
        QueueEntry{std::move(source), std::move(work), std::move(chain), std::string(kind), id});
    return id;
}

std::uint64_t WorkQueue::enqueue_batch(std::string_view kind, std::string source, QueuedWork work) {
    return enqueue_batch_in_chain(kind, std::move(source), std::move(work), std::nullopt);
}

bool WorkQueue::is_queued(std::uint64_t id) const {
    std::lock_guard lock(queue_mutex);
    // The answer holds only while the lock is held; the queue may change right after the return.
    for (const QueueEntry& entry : queue) {
        if (entry.id == id) return true;
    }
    return false;
}

} // namespace server

// The writer lock, the release rule of its guard, and grouped commits.
#include "core/db/writer_db.hpp"

#include "core/db/transaction.hpp"

#include <vector>

namespace db {

struct WriterDb::Pending {
    const GroupedWrite* write = nullptr;
    Result<void> outcome;
    bool done = false;
    bool leads = false;
};

namespace {

/// One write in its own transaction, its `after_commit` once it committed.
Result<void> write_alone(Connection& conn, const GroupedWrite& write) {
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto written = write.write(conn); !written) {
        tx->rollback();
        return written;
    }
    if (auto committed = tx->commit(); !committed) return committed;
    if (write.after_commit) write.after_commit(conn);
    return {};
}

/// The checks, then one transaction for every write that passed. A write that fails there is
/// answered with its error and the transaction is rolled back and begun again without it; a
/// failed commit leaves each write to be written alone.
void write_group(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                 std::vector<Result<void>>& outcomes) {
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i]->check)
            if (auto checked = writes[i]->check(conn); !checked) {
                outcomes[i] = std::unexpected(checked.error());
                continue;
            }
        live.push_back(i);
    }
    while (live.size() > 1) {
        auto tx = Transaction::begin(conn);
        if (!tx) break;
        std::optional<std::size_t> failed;
        for (std::size_t at = 0; at < live.size() && !failed; ++at)
            if (auto written = writes[live[at]]->write(conn); !written) {
                outcomes[live[at]] = std::move(written);
                failed = at;
            }
        if (failed) {
            tx->rollback();
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(*failed));
            continue;
        }
        if (!tx->commit()) break;
        for (std::size_t i : live)
            if (writes[i]->after_commit) writes[i]->after_commit(conn);
        return;
    }
    for (std::size_t i : live)
        outcomes[i] = write_alone(conn, *writes[i]);
}

} // namespace

WriterDb::WriterDb(Connection conn, std::shared_ptr<DataGen> gen)
    : shared_(std::make_shared<Shared>()) {
    shared_->conn = std::move(conn);
    shared_->gen = std::move(gen);
}

WriterGuard WriterDb::lock() const {
    return WriterGuard(shared_, std::unique_lock<FifoTimedMutex>(shared_->mutex));
}

std::optional<WriterGuard> WriterDb::try_lock() const {
    std::unique_lock<FifoTimedMutex> held(shared_->mutex, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return WriterGuard(shared_, std::move(held));
}

std::optional<WriterGuard> WriterDb::try_lock_for(std::chrono::milliseconds timeout) const {
    std::unique_lock<FifoTimedMutex> held(shared_->mutex, timeout);
    if (!held.owns_lock()) return std::nullopt;
    return WriterGuard(shared_, std::move(held));
}

Result<void> WriterDb::write_grouped(const GroupedWrite& write) const {
    Shared& s = *shared_;
    Pending me;
    me.write = &write;
    std::unique_lock queue(s.group_mutex);
    s.pending.push_back(&me);
    // The first to come leads: it queues for the writer while the others join its group.
    if (!s.led) {
        s.led = true;
        me.leads = true;
    }
    s.group_turn.wait(queue, [&] { return me.done || me.leads; });
    if (me.done) return me.outcome;
    queue.unlock();

    std::vector<Pending*> group;
    {
        WriterGuard guard = lock();
        queue.lock();
        // The leader stands first in the line: those behind it came while it waited.
        while (!s.pending.empty() && group.size() < max_group) {
            group.push_back(s.pending.front());
            s.pending.pop_front();
        }
        // Whoever stands first now leads the next group and queues for the writer at once.
        if (s.pending.empty())
            s.led = false;
        else
            s.pending.front()->leads = true;
        queue.unlock();
        s.group_turn.notify_all();

        std::vector<const GroupedWrite*> writes;
        std::vector<Result<void>> outcomes(group.size());
        for (Pending* p : group)
            writes.push_back(p->write);
        write_group(guard.conn(), writes, outcomes);
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i]->outcome = std::move(outcomes[i]);
    }
    // The writer is released (and the generation moved on) before anyone of the group returns.
    queue.lock();
    for (Pending* p : group)
        p->done = true;
    queue.unlock();
    s.group_turn.notify_all();
    return me.outcome;
}

std::size_t WriterDb::grouped_waiting() const {
    std::lock_guard queue(shared_->group_mutex);
    return shared_->pending.size();
}

std::size_t WriterDb::lock_waiting() const {
    return shared_->mutex.waiting();
}

const std::shared_ptr<DataGen>& WriterDb::data_gen() const {
    return shared_->gen;
}

WriterGuard::WriterGuard(std::shared_ptr<WriterDb::Shared> shared,
                         std::unique_lock<FifoTimedMutex> lock)
    : shared_(std::move(shared)), lock_(std::move(lock)) {
    at_lock_ = shared_->gen->fingerprint();
}

WriterGuard::~WriterGuard() {
    // The comparison runs while the lock is still held, so no other write can slip in between.
    if (shared_ && lock_.owns_lock()) shared_->gen->on_release(at_lock_, true);
}

} // namespace db

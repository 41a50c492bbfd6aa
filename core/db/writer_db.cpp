// The writer lock, the release rule of its guard, and grouped commits.
#include "core/db/writer_db.hpp"

#include "core/db/sql_ladder.hpp"
#include "core/db/transaction.hpp"

#include <algorithm>
#include <vector>

namespace db {

struct WriterDb::Pending {
    /// A posted write is kept here; a waiting caller's stays its own.
    std::optional<GroupedWrite> posted;
    const GroupedWrite* write = nullptr;
    Result<void> outcome;
    bool done = false;
    bool leads = false;
};

namespace {

/// The shared rows of the writes at `live`: one statement per `GroupedRows`, in the order the
/// writes first name them, rows in the writes' order, run in consecutive pieces of a few fixed
/// lengths so that each piece's statement is prepared once. The first failure is returned.
Result<void> write_rows(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                        const std::vector<std::size_t>& live) {
    std::vector<const GroupedRows*> statements;
    for (std::size_t i : live)
        for (const auto& row : writes[i]->rows)
            if (std::find(statements.begin(), statements.end(), row.first) == statements.end())
                statements.push_back(row.first);
    for (const GroupedRows* statement : statements) {
        std::vector<const std::vector<Param>*> rows;
        for (std::size_t i : live)
            for (const auto& [named, values] : writes[i]->rows) {
                if (named != statement) continue;
                if (values.size() != statement->columns)
                    return std::unexpected(Error{Errc::invalid_argument, "row of the wrong width"});
                rows.push_back(&values);
            }
        std::string one = "(";
        for (std::size_t c = 0; c < statement->columns; ++c)
            one += c ? ", ?" : "?";
        one += ")";
        std::size_t from = 0;
        for (const std::size_t piece : ladder_pieces(rows.size())) {
            std::string sql(statement->head);
            std::vector<Param> params;
            params.reserve(piece * statement->columns);
            for (std::size_t r = from; r < from + piece; ++r) {
                sql += r > from ? ", " : " ";
                sql += one;
                params.insert(params.end(), rows[r]->begin(), rows[r]->end());
            }
            sql += statement->tail;
            from += piece;
            auto inserted = conn.execute_kept(sql, params);
            if (!inserted) return std::unexpected(inserted.error());
        }
    }
    return {};
}

/// Whether the notes of `write` were written inside its transaction (`journal_inside`: the
/// group tries that; it is off again after those statements failed once).
bool journalled_inside(const GroupedWrite& write, bool journal_inside) {
    return journal_inside && write.changes_in_transaction != nullptr;
}

/// The journal notes of the writes at `live` not written inside the transaction, in their
/// order, once for each recorder.
void record_changes(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                    const std::vector<std::size_t>& live, bool journal_inside) {
    std::vector<ChangeRecorder> recorders;
    for (std::size_t i : live)
        if (writes[i]->record_changes && !writes[i]->changes.empty() &&
            !journalled_inside(*writes[i], journal_inside) &&
            std::find(recorders.begin(), recorders.end(), writes[i]->record_changes) ==
                recorders.end())
            recorders.push_back(writes[i]->record_changes);
    for (ChangeRecorder recorder : recorders) {
        std::vector<ChangeNote> notes;
        for (std::size_t i : live)
            if (writes[i]->record_changes == recorder &&
                !journalled_inside(*writes[i], journal_inside))
                notes.insert(notes.end(), writes[i]->changes.begin(), writes[i]->changes.end());
        recorder(conn, notes);
    }
}

/// Inside the transaction: the notes of the writes at `live` that name statements for it, in
/// their order, once for each; gives what to call once the commit is done.
Result<std::vector<void (*)()>> write_changes_inside(Connection& conn,
                                                     const std::vector<const GroupedWrite*>& writes,
                                                     const std::vector<std::size_t>& live) {
    std::vector<const ChangeStatements*> statements;
    for (std::size_t i : live)
        if (writes[i]->changes_in_transaction && !writes[i]->changes.empty() &&
            std::find(statements.begin(), statements.end(), writes[i]->changes_in_transaction) ==
                statements.end())
            statements.push_back(writes[i]->changes_in_transaction);
    std::vector<void (*)()> wakes;
    for (const ChangeStatements* journal : statements) {
        std::vector<ChangeNote> notes;
        for (std::size_t i : live)
            if (writes[i]->changes_in_transaction == journal)
                notes.insert(notes.end(), writes[i]->changes.begin(), writes[i]->changes.end());
        auto written = journal->write(conn, notes);
        if (!written) return std::unexpected(written.error());
        if (*written > 0 && journal->written) wakes.push_back(journal->written);
    }
    return wakes;
}

/// The distinct functions that the writes at `live` name in `member`, in the order they first
/// name them, each with the writes naming it.
template <class Fn>
std::vector<std::pair<Fn, std::vector<const GroupedWrite*>>>
named_once(const std::vector<const GroupedWrite*>& writes, const std::vector<std::size_t>& live,
           Fn GroupedWrite::*member) {
    std::vector<std::pair<Fn, std::vector<const GroupedWrite*>>> named;
    for (std::size_t i : live) {
        const Fn fn = writes[i]->*member;
        if (fn == nullptr) continue;
        auto it =
            std::find_if(named.begin(), named.end(), [&](const auto& n) { return n.first == fn; });
        if (it == named.end()) it = named.insert(named.end(), {fn, {}});
        it->second.push_back(writes[i]);
    }
    return named;
}

/// The shared statements of the writes at `live` (`together`); the first failure is returned.
Result<void> write_together(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                            const std::vector<std::size_t>& live) {
    for (const auto& [step, named] : named_once(writes, live, &GroupedWrite::together))
        if (auto written = step(conn, named); !written) return written;
    return {};
}

/// After a commit: every `after_commit` in order, every `finish`, then the journal notes of
/// all of them that were not written inside the transaction; the wake-ups of those that were
/// come last, once everything is stored.
void after_commit(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                  const std::vector<std::size_t>& live, bool journal_inside,
                  const std::vector<void (*)()>& wakes) {
    for (std::size_t i : live)
        if (writes[i]->after_commit) writes[i]->after_commit(conn);
    for (const auto& [finish, named] : named_once(writes, live, &GroupedWrite::finish))
        finish(conn, named);
    record_changes(conn, writes, live, journal_inside);
    for (void (*wake)() : wakes)
        wake();
}

/// One write in its own transaction, its `after_commit` and journal once it committed.
Result<void> write_alone(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                         std::size_t i, bool journal_inside = true) {
    const std::vector<std::size_t> only{i};
    auto tx = Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto written = writes[i]->write(conn); !written) {
        tx->rollback();
        return written;
    }
    if (auto together = write_together(conn, writes, only); !together) {
        tx->rollback();
        return together;
    }
    if (auto rows = write_rows(conn, writes, only); !rows) {
        tx->rollback();
        return rows;
    }
    std::vector<void (*)()> wakes;
    if (journal_inside) {
        auto journalled = write_changes_inside(conn, writes, only);
        if (!journalled) {
            // The journal never costs the write: again, with the journal after the commit.
            tx->rollback();
            return write_alone(conn, writes, i, false);
        }
        wakes = std::move(*journalled);
    }
    if (auto committed = tx->commit(); !committed) return committed;
    after_commit(conn, writes, only, journal_inside, wakes);
    return {};
}

/// The shared reads, the checks, then one transaction for every write that passed. A write that
/// fails there is answered with its error and the transaction is rolled back and begun again
/// without it; a failed commit (or shared statements or rows that fail) leaves each write to be
/// written alone.
void write_group(Connection& conn, const std::vector<const GroupedWrite*>& writes,
                 std::vector<Result<void>>& outcomes) {
    std::vector<GroupedPrepare> prepares;
    for (const GroupedWrite* write : writes)
        if (write->prepare &&
            std::find(prepares.begin(), prepares.end(), write->prepare) == prepares.end())
            prepares.push_back(write->prepare);
    for (GroupedPrepare prepare : prepares) {
        std::vector<const GroupedWrite*> named;
        for (const GroupedWrite* write : writes)
            if (write->prepare == prepare) named.push_back(write);
        prepare(conn, named);
    }
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        if (writes[i]->check)
            if (auto checked = writes[i]->check(conn); !checked) {
                outcomes[i] = std::unexpected(checked.error());
                continue;
            }
        live.push_back(i);
    }
    bool journal_inside = true;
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
        if (!write_together(conn, writes, live) || !write_rows(conn, writes, live)) {
            tx->rollback();
            break;
        }
        std::vector<void (*)()> wakes;
        if (journal_inside) {
            auto journalled = write_changes_inside(conn, writes, live);
            if (!journalled) {
                // The journal never costs the group its rows: again, journalled after the commit.
                tx->rollback();
                journal_inside = false;
                continue;
            }
            wakes = std::move(*journalled);
        }
        if (!tx->commit()) break;
        after_commit(conn, writes, live, journal_inside, wakes);
        return;
    }
    for (std::size_t i : live)
        outcomes[i] = write_alone(conn, writes, i, journal_inside);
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

void WriterDb::hand_lead_on(Shared& s) {
    if (s.pending.empty()) {
        s.led = false;
    } else if (s.pending.front()->posted) {
        // Nobody waits on a posted write: the writer's own thread takes the lead.
        s.posted_leads = true;
        if (!s.poster.joinable()) s.poster = std::thread([&s] { poster_loop(s); });
        s.posted_turn.notify_one();
    } else {
        s.pending.front()->leads = true;
    }
}

void WriterDb::lead_group(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    std::vector<std::shared_ptr<Pending>> group;
    {
        WriterGuard guard(shared, std::unique_lock<FifoTimedMutex>(s.mutex));
        std::unique_lock queue(s.group_mutex);
        // The leader stands first in the line: those behind it came while it waited.
        while (!s.pending.empty() && group.size() < max_group) {
            group.push_back(std::move(s.pending.front()));
            s.pending.pop_front();
        }
        // Whoever stands first now leads the next group and queues for the writer at once.
        hand_lead_on(s);
        queue.unlock();
        s.group_turn.notify_all();

        std::vector<const GroupedWrite*> writes;
        std::vector<Result<void>> outcomes(group.size());
        for (const auto& p : group)
            writes.push_back(p->write);
        write_group(guard.conn(), writes, outcomes);
        for (std::size_t i = 0; i < group.size(); ++i)
            group[i]->outcome = std::move(outcomes[i]);
    }
    // The writer is released (and the generation moved on) before anyone of the group returns.
    {
        std::lock_guard queue(s.group_mutex);
        for (const auto& p : group)
            p->done = true;
    }
    s.group_turn.notify_all();
}

void WriterDb::poster_loop(Shared& s) {
    // Never owns the writer's state (its end joins this thread): the guard it takes shares
    // nothing.
    const std::shared_ptr<Shared> unowned(std::shared_ptr<Shared>(), &s);
    std::unique_lock queue(s.group_mutex);
    for (;;) {
        s.posted_turn.wait(queue, [&] { return s.posted_leads || s.stopping; });
        if (!s.posted_leads) return;
        s.posted_leads = false;
        queue.unlock();
        lead_group(unowned);
        queue.lock();
    }
}

WriterDb::Shared::~Shared() {
    {
        std::lock_guard queue(group_mutex);
        stopping = true;
    }
    posted_turn.notify_all();
    if (poster.joinable()) poster.join();
}

Result<void> WriterDb::write_grouped(const GroupedWrite& write) const {
    Shared& s = *shared_;
    auto me = std::make_shared<Pending>();
    me->write = &write;
    std::unique_lock queue(s.group_mutex);
    s.pending.push_back(me);
    // The first to come leads: it queues for the writer while the others join its group.
    if (!s.led) {
        s.led = true;
        me->leads = true;
    }
    s.group_turn.wait(queue, [&] { return me->done || me->leads; });
    if (me->done) return me->outcome;
    queue.unlock();
    lead_group(shared_);
    return me->outcome;
}

PostedWrite WriterDb::post_grouped(GroupedWrite write) const {
    Shared& s = *shared_;
    auto me = std::make_shared<Pending>();
    me->posted.emplace(std::move(write));
    me->write = &*me->posted;
    std::lock_guard queue(s.group_mutex);
    s.pending.push_back(me);
    if (!s.led) {
        s.led = true;
        hand_lead_on(s);
    }
    return PostedWrite(shared_, std::move(me));
}

Result<void> PostedWrite::wait() const {
    std::unique_lock queue(shared_->group_mutex);
    shared_->group_turn.wait(queue, [&] { return pending_->done; });
    return pending_->outcome;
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

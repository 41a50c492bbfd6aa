// The single writing connection behind one lock; every database write of the process goes
// through a WriterGuard, whose release advances the data generation when the files changed.
// Waiters take the writer in arrival order; concurrent workers can share one transaction and
// one hold through `write_grouped`.
#pragma once

#include "core/common/result.hpp"
#include "core/db/data_gen.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/fifo_mutex.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace db {

class WriterGuard;
class PostedWrite;

/// A fixed multi-row INSERT that the writes of a group share: "head (?, ?), (?, ?) tail" with
/// `columns` values a row. Both texts are the caller's constants, never built from input.
struct GroupedRows {
    std::string_view head;
    std::string_view tail;
    std::size_t columns = 0;
};

/// A change a write leaves to the journal once its group committed.
struct ChangeNote {
    std::string lr_id;
    std::string kind;
    std::optional<std::string> payload; ///< JSON text
};

/// Journals the notes of a group's committed writes, in the group's order, in one go.
using ChangeRecorder = void (*)(Connection& conn, std::span<const ChangeNote> notes);

/// The journal's statements for the group's own transaction, so that rows and journal share
/// one commit: `write` runs just before the commit (it neither begins nor ends a transaction
/// and returns how many rows it wrote), `written` after the commit when that was more than 0.
struct ChangeStatements {
    Result<std::size_t> (*write)(Connection& conn, std::span<const ChangeNote> notes) = nullptr;
    void (*written)() = nullptr;
};

struct GroupedWrite;

/// Makes, once for a group, the reads that the checks of its writes naming it share (one
/// statement for all of them instead of one each); `writes` in the group's order.
using GroupedPrepare = void (*)(Connection& conn, std::span<const GroupedWrite* const> writes);

/// Writes, inside a group's transaction, what one statement does for every write naming it
/// (say, one DELETE and one INSERT for all the photos of the group); `writes` in the group's
/// order. The first failure is returned.
using GroupedStep = Result<void> (*)(Connection& conn, std::span<const GroupedWrite* const> writes);

/// One worker's share of a grouped commit (say, one photo's rows).
struct GroupedWrite {
    /// Under the writer, before any `check` of the group (may be null): it leaves what it read
    /// for each write in that write's `shared`. Reads only; when it fails, or when the write is
    /// written alone, each `check` must still make its own reads.
    GroupedPrepare prepare = nullptr;
    /// What `prepare`, `together` and `finish` read their keys from and leave their results in
    /// (the caller's own type).
    std::shared_ptr<void> shared;
    /// Under the writer, before the group's transaction begins (may be empty): an expected
    /// failure (bad input, a row that is not there) is answered here, so it never rolls back
    /// the neighbours. Reads only.
    std::function<Result<void>(Connection&)> check;
    /// Inside the group's transaction; it must neither begin nor end one. It may run again
    /// after a neighbour failed: the group is then rolled back and written without that one.
    std::function<Result<void>(Connection&)> write;
    /// Inside the transaction after every `write` and before the shared `rows`, once for the
    /// writes naming it (may be null). Its failure rolls the group back; each write is then
    /// written alone, where it runs for that write only. It may run again, like `write`.
    GroupedStep together = nullptr;
    /// After the commit that kept the write, still under the writer (the journal). Runs once.
    std::function<void(Connection&)> after_commit;
    /// After every `after_commit` of the group and before its journal, once for the committed
    /// writes naming it (may be null): what one statement does for all of them.
    GroupedPrepare finish = nullptr;
    /// Rows inserted inside the transaction after every `write`, in one statement with the rows
    /// of the group's other writes naming the same `GroupedRows`.
    std::vector<std::pair<const GroupedRows*, std::vector<Param>>> rows;
    /// Changes journalled by `record_changes` after the commit and every `after_commit` of the
    /// group, with the notes of the group's other writes, in one go.
    std::vector<ChangeNote> changes;
    ChangeRecorder record_changes = nullptr;
    /// When set, `changes` are written by it inside the transaction instead, before the commit
    /// and so before every `after_commit`; for a write whose `after_commit` stores nothing that
    /// readers of the journal expect. When those statements fail, the group is rolled back and
    /// written again with `record_changes` after the commit.
    const ChangeStatements* changes_in_transaction = nullptr;
};

/// The writer. Copies share the same connection, lock and generation.
class WriterDb {
public:
    /// Takes `conn` over; `gen` is shared with the read pools of the same database.
    WriterDb(Connection conn, std::shared_ptr<DataGen> gen);

    /// Waits until the writer is free and takes it. Never fails.
    WriterGuard lock() const;
    /// Takes the writer when it is free; nothing when another caller holds it.
    std::optional<WriterGuard> try_lock() const;
    /// Waits at most `timeout` for the writer (shutdown uses it so that a write in progress is
    /// not torn, without hanging on a stuck one); nothing when the time ran out.
    std::optional<WriterGuard> try_lock_for(std::chrono::milliseconds timeout) const;

    /// Runs `write` in a transaction shared with the writes of other threads queued at the same
    /// moment: one writer hold and one commit for the whole group (at most `max_group` writes).
    /// A write that fails takes only itself down: the group is rolled back and written again
    /// without it (each write alone when the commit or the shared rows fail). After the commit,
    /// still under the writer: every `after_commit` in the group's order, then the group's
    /// journal notes in one go. Returns this write's own outcome once all that is done and the
    /// writer is released. Never call it holding the writer.
    Result<void> write_grouped(const GroupedWrite& write) const;
    /// `write_grouped` without waiting for the commit, for a caller that needs the outcome only
    /// later: the write takes its place in the same line (nothing that comes after it is written
    /// before it) and is written by whoever leads its group, or by the writer's own thread.
    /// Its functions must not keep a copy of this writer (the last copy ends that thread).
    PostedWrite post_grouped(GroupedWrite write) const;
    static constexpr std::size_t max_group = 16;

    /// How many grouped writes wait for their group to be written.
    std::size_t grouped_waiting() const;
    /// How many threads wait for the writer.
    std::size_t lock_waiting() const;

    const std::shared_ptr<DataGen>& data_gen() const;

private:
    struct Pending;
    struct Shared;
    static void lead_group(const std::shared_ptr<Shared>& shared);
    static void hand_lead_on(Shared& s);
    static void poster_loop(Shared& s);
    std::shared_ptr<Shared> shared_;
    friend class WriterGuard;
    friend class PostedWrite;
};

struct WriterDb::Shared {
    FifoTimedMutex mutex;
    Connection conn;
    std::shared_ptr<DataGen> gen;
    std::mutex group_mutex;
    std::condition_variable group_turn;
    std::deque<std::shared_ptr<Pending>> pending;
    /// Some pending write leads (is taking the writer for its group).
    bool led = false;
    /// The next group begins with a posted write: the writer's own thread leads it.
    bool posted_leads = false;
    bool stopping = false;
    std::condition_variable posted_turn;
    std::thread poster;

    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    /// Writes what was posted, then ends the writer's thread.
    ~Shared();
};

/// A write handed over by `post_grouped`.
class PostedWrite {
public:
    /// Waits until the write's group is written and the writer released; the write's outcome.
    Result<void> wait() const;

private:
    friend class WriterDb;
    PostedWrite(std::shared_ptr<WriterDb::Shared> shared,
                std::shared_ptr<WriterDb::Pending> pending)
        : shared_(std::move(shared)), pending_(std::move(pending)) {}
    std::shared_ptr<WriterDb::Shared> shared_;
    std::shared_ptr<WriterDb::Pending> pending_;
};

/// The held writer: use the connection through it; releasing it (destruction) compares the
/// file fingerprints with those taken at lock time and bumps the generation on a change.
/// Keep writes that belong together in a `Transaction` on this connection.
class WriterGuard {
public:
    WriterGuard(WriterGuard&&) noexcept = default;
    WriterGuard& operator=(WriterGuard&&) noexcept = delete;
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;
    ~WriterGuard();

    Connection& conn() { return shared_->conn; }
    Connection* operator->() { return &shared_->conn; }
    Connection& operator*() { return shared_->conn; }

private:
    friend class WriterDb;
    WriterGuard(std::shared_ptr<WriterDb::Shared> shared, std::unique_lock<FifoTimedMutex> lock);

    std::shared_ptr<WriterDb::Shared> shared_;
    std::unique_lock<FifoTimedMutex> lock_;
    std::optional<FingerprintPair> at_lock_;
};

} // namespace db

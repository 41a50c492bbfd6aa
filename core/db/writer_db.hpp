// The single writing connection behind one lock; every database write of the process goes
// through a WriterGuard, whose release advances the data generation when the files changed.
#pragma once

#include "core/db/data_gen.hpp"
#include "core/db/duckdb_connection.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace db {

class WriterGuard;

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

    const std::shared_ptr<DataGen>& data_gen() const;

private:
    struct Shared {
        std::timed_mutex mutex;
        Connection conn;
        std::shared_ptr<DataGen> gen;
    };
    std::shared_ptr<Shared> shared_;
    friend class WriterGuard;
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
    WriterGuard(std::shared_ptr<WriterDb::Shared> shared, std::unique_lock<std::timed_mutex> lock);

    std::shared_ptr<WriterDb::Shared> shared_;
    std::unique_lock<std::timed_mutex> lock_;
    std::optional<FingerprintPair> at_lock_;
};

} // namespace db

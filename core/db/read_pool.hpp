// A fixed set of reading connections to the main database, each behind its own lock, handed
// out through ReadGuard; a reader never waits while another connection is free.
#pragma once

#include "core/common/result.hpp"
#include "core/db/data_gen.hpp"
#include "core/db/duckdb_connection.hpp"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace db {

class ReadGuard;

/// The pool. Copies share the connections, the rotating start and the generation.
class ReadPool {
public:
    /// Opens `count` connections (at least one) to the database of `source`. The first failing
    /// connection ends the construction with its error; those already made are closed.
    static Result<ReadPool> open(const Connection& source, std::size_t count,
                                 std::shared_ptr<DataGen> gen);

    /// A free connection, searched from a rotating start; when all are busy, waits for the one
    /// at the start position. Never fails.
    ReadGuard lock() const;

    std::size_t size() const { return shared_->slots.size(); }

private:
    struct Slot {
        std::mutex mutex;
        Connection conn;
    };
    struct Shared {
        std::vector<std::unique_ptr<Slot>> slots;
        std::atomic<std::size_t> next{0};
        std::shared_ptr<DataGen> gen;
    };
    std::shared_ptr<Shared> shared_;
    friend class ReadGuard;
};

/// The number of connections of the main read pool: the available processors clamped to 4..8
/// (4 when the count is unknown).
std::size_t default_read_pool_size();

/// One held pool connection; its release bumps the generation when the tracked files changed
/// meanwhile (never without tracked files).
class ReadGuard {
public:
    ReadGuard(ReadGuard&&) noexcept = default;
    ReadGuard& operator=(ReadGuard&&) noexcept = delete;
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;
    ~ReadGuard();

    Connection& conn() { return slot_->conn; }
    Connection* operator->() { return &slot_->conn; }
    Connection& operator*() { return slot_->conn; }

private:
    friend class ReadPool;
    ReadGuard(std::shared_ptr<ReadPool::Shared> shared, ReadPool::Slot* slot,
              std::unique_lock<std::mutex> lock);

    std::shared_ptr<ReadPool::Shared> shared_;
    ReadPool::Slot* slot_ = nullptr;
    std::unique_lock<std::mutex> lock_;
    std::optional<FingerprintPair> at_lock_;
};

} // namespace db

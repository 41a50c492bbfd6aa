// Read pool: rotating search for a free connection, release rule of the read guard.
#include "core/db/read_pool.hpp"

#include "core/platform/processors.hpp"

#include <algorithm>

namespace db {

// Pairs each connection with a mutex in a slot, and lends a slot out as a ReadGuard that owns the
// mutex while the reader works. The guard takes a fingerprint from the shared generation when it
// is built and hands it back to on_release when it is destroyed. Guards and pool copies hold the
// same Shared, so a slot outlives the pool object while a guard still uses it.
Result<ReadPool> ReadPool::open(const Connection& source, std::size_t count,
                                std::shared_ptr<DataGen> gen) {
    auto shared = std::make_shared<Shared>();
    shared->gen = std::move(gen);
    const Database database = source.database();
    for (std::size_t i = 0; i < std::max<std::size_t>(count, 1); ++i) {
        auto conn = Connection::connect(database);
        if (!conn) return std::unexpected(std::move(conn.error()));
        auto slot = std::make_unique<Slot>();
        slot->conn = std::move(*conn);
        shared->slots.push_back(std::move(slot));
    }
    ReadPool pool;
    pool.shared_ = std::move(shared);
    return pool;
}

ReadGuard ReadPool::lock() const {
    const std::size_t count = shared_->slots.size();
    // With 4 slots and a start of 6, the slots are tried in the order 2, 3, 0, 1, and slot 2 is
    // the one waited for when all are busy.
    const std::size_t start = shared_->next.fetch_add(1);
    for (std::size_t i = 0; i < count; ++i) {
        Slot* slot = shared_->slots[(start + i) % count].get();
        std::unique_lock<std::mutex> held(slot->mutex, std::try_to_lock);
        if (held.owns_lock()) return ReadGuard(shared_, slot, std::move(held));
    }
    Slot* slot = shared_->slots[start % count].get();
    return ReadGuard(shared_, slot, std::unique_lock<std::mutex>(slot->mutex));
}

std::size_t default_read_pool_size() {
    const auto n = platform::usable_processors();
    if (!n) return 4;
    return std::clamp<std::size_t>(*n, 4, 8);
}

ReadGuard::ReadGuard(std::shared_ptr<ReadPool::Shared> shared, ReadPool::Slot* slot,
                     std::unique_lock<std::mutex> lock)
    : shared_(std::move(shared)), slot_(slot), lock_(std::move(lock)) {
    at_lock_ = shared_->gen->fingerprint();
}

ReadGuard::~ReadGuard() {
    // A moved-from guard has a null shared_ and reports nothing. Members are destroyed after this
    // body, so on_release runs while the slot is still locked.
    if (shared_ && lock_.owns_lock()) shared_->gen->on_release(at_lock_, false);
}

} // namespace db

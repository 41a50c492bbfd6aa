// The writer lock and the release rule of its guard.
#include "core/db/writer_db.hpp"

namespace db {

WriterDb::WriterDb(Connection conn, std::shared_ptr<DataGen> gen)
    : shared_(std::make_shared<Shared>()) {
    shared_->conn = std::move(conn);
    shared_->gen = std::move(gen);
}

WriterGuard WriterDb::lock() const {
    return WriterGuard(shared_, std::unique_lock<std::timed_mutex>(shared_->mutex));
}

std::optional<WriterGuard> WriterDb::try_lock() const {
    std::unique_lock<std::timed_mutex> held(shared_->mutex, std::try_to_lock);
    if (!held.owns_lock()) return std::nullopt;
    return WriterGuard(shared_, std::move(held));
}

std::optional<WriterGuard> WriterDb::try_lock_for(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::timed_mutex> held(shared_->mutex, timeout);
    if (!held.owns_lock()) return std::nullopt;
    return WriterGuard(shared_, std::move(held));
}

const std::shared_ptr<DataGen>& WriterDb::data_gen() const {
    return shared_->gen;
}

WriterGuard::WriterGuard(std::shared_ptr<WriterDb::Shared> shared,
                         std::unique_lock<std::timed_mutex> lock)
    : shared_(std::move(shared)), lock_(std::move(lock)) {
    at_lock_ = shared_->gen->fingerprint();
}

WriterGuard::~WriterGuard() {
    // The comparison runs while the lock is still held, so no other write can slip in between.
    if (shared_ && lock_.owns_lock()) shared_->gen->on_release(at_lock_, true);
}

} // namespace db

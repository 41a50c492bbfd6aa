// The arrival-order hand-over of the writer lock.
#include "core/db/fifo_mutex.hpp"

#include <algorithm>

namespace db {

// Each blocking caller takes a rising ticket, joins the back of queue_ and sleeps until the lock
// is free and its own ticket stands first. mutex_ guards the queue, the ticket counter and held_,
// and is not kept while the caller owns the lock.
void FifoTimedMutex::lock() {
    std::unique_lock held(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    turn_.wait(held, [&] { return !held_ && queue_.front() == ticket; });
    queue_.pop_front();
    held_ = true;
}

bool FifoTimedMutex::try_lock() {
    std::lock_guard held(mutex_);
    // A waiter may have been notified but not have run yet; refusing while the queue is non-empty
    // keeps this call from overtaking it.
    if (held_ || !queue_.empty()) return false;
    held_ = true;
    return true;
}

bool FifoTimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock held(mutex_);
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    if (turn_.wait_until(held, deadline, [&] { return !held_ && queue_.front() == ticket; })) {
        queue_.pop_front();
        held_ = true;
        return true;
    }
    // Out of time: leave the line, and wake whoever now stands first.
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    held.unlock();
    turn_.notify_all();
    return false;
}

void FifoTimedMutex::unlock() {
    {
        std::lock_guard held(mutex_);
        held_ = false;
    }
    // Everyone is woken because only the front ticket may proceed; waking one arbitrary waiter
    // could leave the lock idle.
    turn_.notify_all();
}

std::size_t FifoTimedMutex::waiting() const {
    std::lock_guard held(mutex_);
    return queue_.size();
}

} // namespace db

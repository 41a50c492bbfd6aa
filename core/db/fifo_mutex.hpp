// A timed mutex that hands the lock over in arrival order: a thread that lets go and takes it
// again at once goes behind those already waiting, so a long run of writes cannot keep an
// interactive one out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace db {

/// TimedLockable (for `std::unique_lock`). Not recursive.
class FifoTimedMutex {
public:
    FifoTimedMutex() = default;
    FifoTimedMutex(const FifoTimedMutex&) = delete;
    FifoTimedMutex& operator=(const FifoTimedMutex&) = delete;

    void lock();
    /// Takes the lock only when it is free and nobody waits for it.
    bool try_lock();
    void unlock();
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout) {
        return try_lock_until(std::chrono::steady_clock::now() +
                              std::chrono::ceil<std::chrono::steady_clock::duration>(timeout));
    }

    /// How many threads wait for the lock now.
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::deque<std::uint64_t> queue_;
    std::uint64_t next_ticket_ = 0;
    bool held_ = false;
};

} // namespace db

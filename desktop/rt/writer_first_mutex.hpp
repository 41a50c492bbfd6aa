// A shared mutex that prefers writers: once a writer waits, new readers queue behind it, so a
// stream of overlapping readers can never keep a scan or a removal out for good.
#pragma once

#include <condition_variable>
#include <mutex>

namespace rt {

/// Lockable and SharedLockable (for `std::unique_lock` and `std::shared_lock`). A writer gets
/// the lock once the readers already inside leave. Not recursive on either side: a thread that
/// holds it shared must not take it shared again while a writer may be waiting.
class WriterFirstMutex {
public:
    WriterFirstMutex() = default;
    WriterFirstMutex(const WriterFirstMutex&) = delete;
    WriterFirstMutex& operator=(const WriterFirstMutex&) = delete;

    void lock();
    bool try_lock();
    void unlock();

    void lock_shared();
    bool try_lock_shared();
    void unlock_shared();

private:
    std::mutex mutex_;
    std::condition_variable readers_turn_;
    std::condition_variable writers_turn_;
    int readers_ = 0;
    int waiting_writers_ = 0;
    bool writer_ = false;
};

} // namespace rt

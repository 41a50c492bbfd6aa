// The writer-preferring shared mutex.
#include "desktop/rt/writer_first_mutex.hpp"

namespace rt {

void WriterFirstMutex::lock() {
    std::unique_lock guard(mutex_);
    // Counted before the wait, so new readers are held back while those inside drain out.
    ++waiting_writers_;
    writers_turn_.wait(guard, [this] { return !writer_ && readers_ == 0; });
    --waiting_writers_;
    writer_ = true;
}

bool WriterFirstMutex::try_lock() {
    std::lock_guard guard(mutex_);
    // Waiting writers are not checked, so this call can get in ahead of them.
    if (writer_ || readers_ > 0) return false;
    writer_ = true;
    return true;
}

void WriterFirstMutex::unlock() {
    {
        std::lock_guard guard(mutex_);
        writer_ = false;
    }
    // A waiting writer goes first; the readers re-check and wait again while one does.
    writers_turn_.notify_one();
    readers_turn_.notify_all();
}

void WriterFirstMutex::lock_shared() {
    std::unique_lock guard(mutex_);
    readers_turn_.wait(guard, [this] { return !writer_ && waiting_writers_ == 0; });
    ++readers_;
}

bool WriterFirstMutex::try_lock_shared() {
    std::lock_guard guard(mutex_);
    if (writer_ || waiting_writers_ > 0) return false;
    ++readers_;
    return true;
}

void WriterFirstMutex::unlock_shared() {
    bool last = false;
    {
        std::lock_guard guard(mutex_);
        // Going from 2 readers to 1 wakes nobody; from 1 to 0 with a writer waiting wakes one
        // writer. Readers need no signal here, since none can enter while a writer waits.
        last = --readers_ == 0 && waiting_writers_ > 0;
    }
    if (last) writers_turn_.notify_one();
}

} // namespace rt

// The semaphore and the notifier.
#include "desktop/rt/sync.hpp"

namespace rt {

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        owner_ = other.owner_;
        other.owner_ = nullptr;
    }
    return *this;
}

void Semaphore::Permit::release() {
    if (owner_ == nullptr) return;
    Semaphore* owner = owner_;
    // Cleared before `give_back`, which may run a waiter's callback, so a second `release` finds
    // nothing to return.
    owner_ = nullptr;
    owner->give_back();
}

Semaphore::Permit Semaphore::acquire() {
    std::unique_lock lock(mutex_);
    ++blocked_;
    freed_.wait(lock, [&] { return available_ > 0; });
    --blocked_;
    --available_;
    return Permit(this);
}

Semaphore::Permit Semaphore::try_acquire() {
    std::lock_guard lock(mutex_);
    if (available_ == 0) return Permit();
    --available_;
    return Permit(this);
}

void Semaphore::acquire_async(std::function<void(Permit)> ready) {
    {
        std::lock_guard lock(mutex_);
        if (available_ == 0) {
            waiters_.push_back(std::move(ready));
            return;
        }
        --available_;
    }
    // Called after the lock is dropped: `ready` may use the semaphore, and dropping its permit
    // locks `mutex_` again.
    ready(Permit(this));
}

std::size_t Semaphore::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

// A permit passes straight to the oldest asynchronous waiter without raising `available_`, so no
// thread in `acquire` can take it in between. With one permit and one waiter queued, `available_`
// stays 0 throughout.
void Semaphore::give_back() {
    std::function<void(Permit)> next;
    {
        std::lock_guard lock(mutex_);
        // Asynchronous waiters queued first are served first; blocked threads take what is left.
        if (!waiters_.empty()) {
            next = std::move(waiters_.front());
            waiters_.erase(waiters_.begin());
        } else {
            ++available_;
        }
    }
    if (next) {
        next(Permit(this));
        return;
    }
    freed_.notify_one();
}

void Notify::notify_waiters() {
    {
        std::lock_guard lock(mutex_);
        // A counter rather than a flag lets one step release every current waiter, with nothing to
        // reset: each compares it with the round it started from.
        ++round_;
    }
    cv_.notify_all();
}

bool Notify::wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    const std::uint64_t start = round_;
    return cv_.wait_for(lock, timeout, [&] { return round_ != start; });
}

void Notify::wait() {
    std::unique_lock lock(mutex_);
    const std::uint64_t start = round_;
    cv_.wait(lock, [&] { return round_ != start; });
}

std::uint64_t Notify::enlist() {
    std::lock_guard lock(mutex_);
    return round_;
}

bool Notify::wait_for_since(std::uint64_t ticket, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // With ticket 4, a notification before this call has made `round_` 5, so the predicate holds
    // at once and the result is true without waiting.
    return cv_.wait_for(lock, timeout, [&] { return round_ != ticket; });
}

} // namespace rt

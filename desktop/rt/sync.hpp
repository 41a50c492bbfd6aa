// Synchronisation primitives shared by handlers and background tasks: a counting semaphore,
// a wake-up notifier and a typed value behind its own lock. Plain standard library, so any
// file may include them without pulling in the I/O runtime.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace rt {

/// A counting semaphore. Permits are returned when the `Permit` is dropped.
class Semaphore {
public:
    explicit Semaphore(std::size_t permits) : available_(permits) {}
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    /// A held permit; releases it on destruction.
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        ~Permit() { release(); }
        /// Gives the permit back early; nothing when already given back.
        void release();
        explicit operator bool() const { return owner_ != nullptr; }

    private:
        friend class Semaphore;
        explicit Permit(Semaphore* owner) : owner_(owner) {}
        Semaphore* owner_ = nullptr;
    };

    /// Waits until a permit is free and takes it. Never fails.
    Permit acquire();
    /// Takes a permit when one is free; an empty permit otherwise.
    Permit try_acquire();
    /// Calls `ready` with a permit as soon as one is free: at once on the calling thread when one
    /// is free, otherwise on the thread that returns one. Never blocks.
    void acquire_async(std::function<void(Permit)> ready);
    /// Permits free right now.
    std::size_t available() const;

private:
    void give_back();
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t available_;
    std::size_t blocked_ = 0;
    std::vector<std::function<void(Permit)>> waiters_;
};

/// Wakes every task waiting at the time of `notify_waiters`; keeps no wake-up for later
/// waiters, so a waiter checks its condition before it waits.
class Notify {
public:
    /// Wakes every current waiter.
    void notify_waiters();
    /// Waits until the next `notify_waiters` or until `timeout`; true when woken.
    bool wait_for(std::chrono::milliseconds timeout);
    /// Waits until the next `notify_waiters`.
    void wait();
    /// Registers a waiter before it checks its condition: a wake-up after this call ends the
    /// wait of `wait_for_since` at once, even if it came before the wait began.
    std::uint64_t enlist();
    /// Waits until a `notify_waiters` after `enlist` returned `ticket`, or until `timeout`;
    /// true when woken.
    bool wait_for_since(std::uint64_t ticket, std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t round_ = 0;
};

/// A value behind its own lock. Copies out on read so no reference outlives the lock.
template <class T> class Locked {
public:
    Locked() = default;
    explicit Locked(T value) : value_(std::move(value)) {}
    /// A copy of the value.
    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    /// Replaces the value.
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    /// Runs `fn` on the value under the lock and returns its result.
    template <class Fn> decltype(auto) with(Fn&& fn) {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }
    template <class Fn> decltype(auto) with(Fn&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(value_);
    }
    /// Runs `fn` on the value only when the lock is free at once, and returns its result;
    /// nothing, without waiting, when another holder has it. `fn` must return a value.
    template <class Fn> auto try_with(Fn&& fn) -> std::optional<std::invoke_result_t<Fn&, T&>> {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return fn(value_);
    }
    template <class Fn>
    auto try_with(Fn&& fn) const -> std::optional<std::invoke_result_t<Fn&, const T&>> {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return fn(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

} // namespace rt

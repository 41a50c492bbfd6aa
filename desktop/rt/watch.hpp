// A change channel that carries one current value: the sender stores a new value and wakes every
// receiver; a receiver waits for the next change. Closing (or dropping the sender) wakes them for
// good. Plain standard library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace rt {

template <class T> class Watch {
    struct Inner {
        std::mutex mutex;
        std::condition_variable changed;
        T value{};
        std::uint64_t version = 0;
        std::size_t receivers = 0;
        bool closed = false;
    };

public:
    /// One subscriber; it has seen the value current when it subscribed.
    class Receiver {
    public:
        Receiver(Receiver&& other) noexcept : inner_(std::move(other.inner_)), seen_(other.seen_) {}
        Receiver(const Receiver&) = delete;
        ~Receiver() {
            if (!inner_) return;
            std::lock_guard lock(inner_->mutex);
            --inner_->receivers;
        }
        /// Waits until a value newer than the last one seen is stored, at most `timeout`; that
        /// value, or nothing on time-out or once the channel is closed.
        std::optional<T> changed(std::chrono::milliseconds timeout) {
            std::unique_lock lock(inner_->mutex);
            const bool woken = inner_->changed.wait_for(
                lock, timeout, [&] { return inner_->closed || inner_->version != seen_; });
            if (!woken || inner_->version == seen_) return std::nullopt;
            seen_ = inner_->version;
            return inner_->value;
        }
        /// True once the channel is closed.
        bool closed() const {
            std::lock_guard lock(inner_->mutex);
            return inner_->closed;
        }

    private:
        friend class Watch;
        explicit Receiver(std::shared_ptr<Inner> inner, std::uint64_t seen)
            : inner_(std::move(inner)), seen_(seen) {}
        std::shared_ptr<Inner> inner_;
        std::uint64_t seen_;
    };

    explicit Watch(T initial = T{}) : inner_(std::make_shared<Inner>()) {
        inner_->value = std::move(initial);
    }
    ~Watch() { close(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    T current() const {
        std::lock_guard lock(inner_->mutex);
        return inner_->value;
    }
    bool has_receivers() const {
        std::lock_guard lock(inner_->mutex);
        return inner_->receivers > 0;
    }
    /// Stores `value` and wakes every waiting receiver; nothing once closed.
    void send(T value) {
        {
            std::lock_guard lock(inner_->mutex);
            if (inner_->closed) return;
            inner_->value = std::move(value);
            ++inner_->version;
        }
        inner_->changed.notify_all();
    }
    /// Ends the channel: every receiver stops waiting.
    void close() {
        {
            std::lock_guard lock(inner_->mutex);
            inner_->closed = true;
        }
        inner_->changed.notify_all();
    }
    Receiver subscribe() {
        std::lock_guard lock(inner_->mutex);
        ++inner_->receivers;
        return Receiver(inner_, inner_->version);
    }

private:
    std::shared_ptr<Inner> inner_;
};

} // namespace rt

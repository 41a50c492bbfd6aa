// A many-producer broadcast channel with a fixed capacity: every receiver sees every value in
// order, and a receiver that falls more than `capacity` values behind loses the oldest ones and
// is told how many it lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace rt {

/// What a receiver gets: a value, the number of values it lost, or the end of the channel.
template <class T> struct Received {
    enum class Kind { value, lagged, closed };
    Kind kind = Kind::closed;
    std::optional<T> value;
    std::uint64_t lost = 0;
};

template <class T> class BroadcastReceiver;

namespace detail {
template <class T> struct BroadcastCore {
    explicit BroadcastCore(std::size_t cap) : capacity(cap) {}
    std::mutex mutex;
    std::condition_variable cv;
    const std::size_t capacity;
    std::deque<T> ring;     ///< the newest `capacity` values
    std::uint64_t head = 0; ///< position of ring.front()
    std::size_t senders = 0;
    std::size_t receivers = 0;
};
} // namespace detail

/// The sending end; copies are further senders. The channel closes when the last is dropped.
template <class T> class BroadcastSender {
public:
    BroadcastSender(const BroadcastSender& other) : core_(other.core_) { attach(); }
    BroadcastSender(BroadcastSender&& other) noexcept : core_(std::move(other.core_)) {}
    BroadcastSender& operator=(BroadcastSender&& other) noexcept {
        if (this != &other) {
            detach();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    BroadcastSender& operator=(const BroadcastSender& other) {
        if (this != &other) {
            detach();
            core_ = other.core_;
            attach();
        }
        return *this;
    }
    ~BroadcastSender() { detach(); }

    /// Copies `value` into the ring, never waiting. Returns the number of receivers; 0 when
    /// nobody listens (the value is then dropped).
    std::size_t send(T value) const {
        std::size_t receivers = 0;
        {
            std::lock_guard lock(core_->mutex);
            receivers = core_->receivers;
            if (receivers == 0) return 0;
            core_->ring.push_back(std::move(value));
            if (core_->ring.size() > core_->capacity) {
                core_->ring.pop_front();
                ++core_->head;
            }
        }
        core_->cv.notify_all();
        return receivers;
    }

private:
    template <class U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t);
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastCore<T>> core)
        : core_(std::move(core)) {
        attach();
    }
    void attach() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void detach() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            --core_->senders;
        }
        core_->cv.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::BroadcastCore<T>> core_;
};

/// The receiving end. Not copyable: one reader per receiver.
template <class T> class BroadcastReceiver {
public:
    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : core_(std::move(other.core_)), next_(other.next_) {}
    BroadcastReceiver(const BroadcastReceiver&) = delete;
    BroadcastReceiver& operator=(const BroadcastReceiver&) = delete;
    ~BroadcastReceiver() {
        if (!core_) return;
        std::lock_guard lock(core_->mutex);
        --core_->receivers;
    }

    /// Waits for the next value. A receiver that fell behind first gets `lagged` with the
    /// number of values lost and then goes on from the oldest value still held; `closed` once
    /// every sender is gone and every held value was read.
    Received<T> recv() { return recv_until(std::nullopt); }

    /// As `recv`, giving up after `timeout` (then the result is `closed` with no value and
    /// `timed_out()` is true).
    Received<T> recv_for(std::chrono::milliseconds timeout) {
        return recv_until(std::chrono::steady_clock::now() + timeout);
    }

    /// Whether the last `recv_for` ran out of time.
    bool timed_out() const { return timed_out_; }

private:
    template <class U>
    friend std::pair<BroadcastSender<U>, BroadcastReceiver<U>> broadcast(std::size_t);
    explicit BroadcastReceiver(std::shared_ptr<detail::BroadcastCore<T>> core)
        : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->receivers;
        next_ = core_->head + core_->ring.size();
    }

    Received<T> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(core_->mutex);
        timed_out_ = false;
        auto ready = [&] {
            return next_ < core_->head + core_->ring.size() || core_->senders == 0;
        };
        if (deadline) {
            if (!core_->cv.wait_until(lock, *deadline, ready)) {
                timed_out_ = true;
                return {};
            }
        } else {
            core_->cv.wait(lock, ready);
        }
        Received<T> out;
        if (next_ < core_->head) {
            out.kind = Received<T>::Kind::lagged;
            out.lost = core_->head - next_;
            next_ = core_->head;
            return out;
        }
        if (next_ < core_->head + core_->ring.size()) {
            out.kind = Received<T>::Kind::value;
            out.value = core_->ring[next_ - core_->head];
            ++next_;
            return out;
        }
        return out; // closed
    }

    std::shared_ptr<detail::BroadcastCore<T>> core_;
    std::uint64_t next_ = 0;
    bool timed_out_ = false;
};

/// A channel holding at most `capacity` values (at least 1) and its one receiver.
template <class T>
std::pair<BroadcastSender<T>, BroadcastReceiver<T>> broadcast(std::size_t capacity) {
    auto core = std::make_shared<detail::BroadcastCore<T>>(capacity == 0 ? 1 : capacity);
    BroadcastReceiver<T> rx(core);
    BroadcastSender<T> tx(core);
    return {std::move(tx), std::move(rx)};
}

} // namespace rt

// Work that a report waits for only so long: it runs on a thread of its own, and a caller that
// stops waiting leaves it to finish and drops its result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace server {

/// The result of `work` run on a new thread when it ends within `wait`; nothing when it is
/// late, threw, or no thread could be started. Late work runs to its end unobserved, so it must
/// own (or share) everything it touches.
template <class T>
std::optional<T> call_within(std::chrono::milliseconds wait, std::function<T()> work) {
    struct Channel {
        std::mutex mutex;
        std::condition_variable ready;
        bool done = false;
        std::optional<T> value;
    };
    const auto deadline = std::chrono::steady_clock::now() + wait;
    auto channel = std::make_shared<Channel>();
    try {
        std::thread([channel, work = std::move(work)] {
            std::optional<T> value;
            try {
                value.emplace(work());
            } catch (...) {
                value.reset();
            }
            std::lock_guard lock(channel->mutex);
            channel->value = std::move(value);
            channel->done = true;
            channel->ready.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(channel->mutex);
    if (!channel->ready.wait_until(lock, deadline, [&] { return channel->done; }))
        return std::nullopt;
    return std::move(channel->value);
}

} // namespace server

// Waiting in tests for a state another thread or process reaches: poll the observable state with
// a generous bound, so a loaded machine only slows a test down and a fault fails it clearly.
#pragma once

#include <chrono>
#include <thread>

namespace testing_support {

/// The bound for states that normally come within milliseconds.
inline constexpr std::chrono::milliseconds kGenerousWait = std::chrono::seconds(30);

/// Polls `done` every 5 ms until it holds or `limit` has passed; true when it held.
template <class Pred>
bool wait_until(Pred&& done, std::chrono::milliseconds limit = kGenerousWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace testing_support

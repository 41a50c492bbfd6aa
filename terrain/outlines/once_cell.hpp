// A value built once per process by its first user; concurrent first users wait for that one
// build and then share the value read-only.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

namespace terrain::outlines {

template <class T> class OnceCell {
public:
    /// The value, built by `build()` on the first call; a build that throws leaves the cell
    /// empty for the next caller to try again.
    template <class Build> const T& get_or_init(Build&& build) {
        std::call_once(flag_, [&] {
            value_.emplace(std::forward<Build>(build)());
            ready_.store(true, std::memory_order_release);
        });
        return *value_;
    }

    /// Whether the value is built. Never fails.
    bool ready() const { return ready_.load(std::memory_order_acquire); }

private:
    std::once_flag flag_;
    std::optional<T> value_;
    std::atomic<bool> ready_{false};
};

} // namespace terrain::outlines

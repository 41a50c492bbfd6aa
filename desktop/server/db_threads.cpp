// The database thread-count loop.
#include "desktop/server/db_threads.hpp"

#include "core/applog/applog.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

namespace server {

// Adjusts the database's thread count once a second from a detached thread, through the hooks in
// the server state. `spawn_db_threads_loop` reads the cap and the normal count once, then feeds
// each result of `apply_db_threads` back as the next `current`, so a failed change is tried again
// on the next tick. A missing, malformed or overflowing cap becomes 2, while 0 is valid and starts
// no loop.
std::uint64_t db_threads_cap(std::optional<std::string_view> value) {
    constexpr std::uint64_t fallback = 2;
    if (!value) return fallback;
    std::string_view text = *value;
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.empty()) return fallback;
    std::uint64_t cap = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently.
        if (cap > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
        cap = cap * 10 + digit;
    }
    return cap;
}

std::int64_t apply_db_threads(const ServerState& state, bool analysis_running, std::int64_t normal,
                              std::uint64_t cap, std::int64_t current) {
    std::int64_t target = normal;
    // The cap only lowers: with normal 8 and cap 2 the target is 2 during an analysis and 8
    // afterwards; with normal 1 it stays 1.
    if (analysis_running && cap != 0 && static_cast<std::uint64_t>(normal) > cap)
        target = static_cast<std::int64_t>(cap);
    if (target == current) return current;
    const auto& set = state.hooks().set_db_threads;
    if (!set) return current;
    return set(target) ? target : current;
}

void spawn_db_threads_loop(const ServerState& state) {
    const char* raw = std::getenv("WRENLO_ANALYSIS_DB_THREADS");
    std::uint64_t cap = db_threads_cap(raw ? std::optional<std::string_view>(raw) : std::nullopt);
    if (cap == 0) return;
    const DatabaseHooks& hooks = state.hooks();
    if (!hooks.read_db_threads || !hooks.set_db_threads || !hooks.analysis_running) {
        applog::durable_only("start-up: database thread-count loop skipped — no database yet");
        return;
    }
    std::thread([state, cap] {
        auto normal = state.hooks().read_db_threads();
        if (!normal || *normal <= 0) return;
        std::int64_t current = *normal;
        auto tick = std::chrono::steady_clock::now();
        for (;;) {
            current =
                apply_db_threads(state, state.hooks().analysis_running(), *normal, cap, current);
            // Advances from the previous tick, not from the current time, so the time spent on an
            // adjustment does not add up as drift.
            tick += std::chrono::seconds(1);
            std::this_thread::sleep_until(tick);
        }
    }).detach();
}

} // namespace server

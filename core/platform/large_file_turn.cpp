// The one turn for large photo files: a mutex with the holding thread and its depth.
#include "core/platform/large_file_turn.hpp"
#include "core/platform/memory_budget.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// Lets one thread at a time hold the turn, counting how often it has taken it. `take` waits until
// the depth is 0 or the caller is the holder, and each held value gives one level back when
// destroyed. These variables are read and changed under `turn_mutex`.
std::mutex turn_mutex;
std::condition_variable turn_free;
std::thread::id turn_holder;
unsigned turn_depth = 0;
unsigned turn_waiting = 0;

} // namespace

LargeFileTurn LargeFileTurn::take(std::uint64_t size) {
    if (size <= one_at_a_time_size()) return LargeFileTurn(false);
    std::unique_lock lock(turn_mutex);
    const std::thread::id self = std::this_thread::get_id();
    ++turn_waiting;
    // The holder passes at once: a nested `take` raises the depth from 1 to 2, and other threads
    // stay blocked until both values are gone.
    turn_free.wait(lock, [&] { return turn_depth == 0 || turn_holder == self; });
    --turn_waiting;
    turn_holder = self;
    ++turn_depth;
    return LargeFileTurn(true);
}

unsigned LargeFileTurn::waiting() {
    std::lock_guard lock(turn_mutex);
    return turn_waiting;
}

LargeFileTurn LargeFileTurn::take_for(const std::filesystem::path& path) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    return take(ec ? 0 : size);
}

LargeFileTurn::LargeFileTurn(LargeFileTurn&& other) noexcept : held_(other.held_) {
    // The emptied source must not lower the depth too, or the turn would end early.
    other.held_ = false;
}

LargeFileTurn::~LargeFileTurn() {
    if (!held_) return;
    {
        std::lock_guard lock(turn_mutex);
        if (--turn_depth == 0) turn_holder = std::thread::id();
    }
    turn_free.notify_all();
}

} // namespace platform

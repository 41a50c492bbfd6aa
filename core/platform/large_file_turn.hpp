// One large photo file at a time: a file above `one_at_a_time_size` is read and decoded by one
// step while every other step with such a file waits, so several scan workers never hold
// several of them in memory together.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform {

/// The turn for one large file, held for the value's lifetime (moved, never copied). The thread
/// that holds the turn takes it again without waiting, so a read of the same file inside the
/// step that holds it never waits on itself.
class LargeFileTurn {
public:
    /// Waits for the turn when `size` is above `one_at_a_time_size()`; holds nothing otherwise.
    static LargeFileTurn take(std::uint64_t size);
    /// `take` with the size of the file at `path` (0 when it cannot be read).
    static LargeFileTurn take_for(const std::filesystem::path& path);

    LargeFileTurn(LargeFileTurn&& other) noexcept;
    LargeFileTurn& operator=(LargeFileTurn&&) = delete;
    LargeFileTurn(const LargeFileTurn&) = delete;
    LargeFileTurn& operator=(const LargeFileTurn&) = delete;
    ~LargeFileTurn();

    /// How many steps wait for the turn now.
    static unsigned waiting();

    /// Whether this value holds the turn.
    bool held() const { return held_; }

private:
    explicit LargeFileTurn(bool held) : held_(held) {}
    bool held_ = false;
};

} // namespace platform

// How much memory this process may use (the machine's, or its memory group's limit when lower)
// and the bounds drawn from it: the largest file read whole, and the size from which photo
// files are read and decoded one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The highest whole-read bound, whatever the memory: twice the 4 GiB a classic TIFF can hold,
/// four times a PSD's 2 GiB, above a 16-bit RGB gigapixel panorama.
inline constexpr std::uint64_t kMaxWholeRead = 8ull << 30;

/// The memory this process may use: the physical memory, lowered to the memory limit of its
/// cgroup or of a parent (v2 `memory.max`, v1 `memory.limit_in_bytes`). Read once; a
/// `MemoryFigureOverride` replaces it.
std::uint64_t usable_memory();

/// `usable_memory` for a machine of `physical` bytes whose /proc and /sys lie under `root`
/// ("" for the real ones).
std::uint64_t usable_memory_under(std::uint64_t physical, const std::string& root);

/// The largest file read whole with `memory` usable: a quarter of it, at most `kMaxWholeRead`.
std::uint64_t whole_read_bound_of(std::uint64_t memory);
/// `whole_read_bound_of(usable_memory())`.
std::uint64_t whole_read_bound();

/// Files larger than this (a tenth of `usable_memory`) are read and decoded one at a time.
std::uint64_t one_at_a_time_size();

/// A size as a person reads it: whole MiB below 1 GiB ("384 MiB"), else GiB with one decimal
/// unless whole ("8 GiB", "5.9 GiB").
std::string memory_size_text(std::uint64_t bytes);

/// Tests: the usable memory is `bytes` while the value lives (nested overrides restore the
/// outer one).
class MemoryFigureOverride {
public:
    explicit MemoryFigureOverride(std::uint64_t bytes);
    MemoryFigureOverride(const MemoryFigureOverride&) = delete;
    MemoryFigureOverride& operator=(const MemoryFigureOverride&) = delete;
    ~MemoryFigureOverride();

private:
    std::uint64_t previous_;
};

} // namespace platform

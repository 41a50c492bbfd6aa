// The usable memory from sysconf(3) and the cgroup memory limits of this process and of its
// parents (a limit set on a parent holds for every child).
#include "core/platform/cgroup_walk.hpp"
#include "core/platform/memory_budget.hpp"
#include "core/platform/processors.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <iterator>

namespace platform {
namespace {

std::atomic<std::uint64_t> memory_override{0}; // 0: none

std::string read_small_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), {}};
}

/// The number a limit file holds; nothing for "max", an empty or an unreadable file.
std::optional<std::uint64_t> limit_in(const std::string& path) {
    std::string text = read_small_file(path);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

/// The lowest `file` limit of the group at `path` under `mount` and of its parents.
std::optional<std::uint64_t> lowest_limit(const std::string& mount, std::string path,
                                          const std::string& file) {
    return lowest_up_the_groups(mount, std::move(path),
                                [&](const std::string& dir) { return limit_in(dir + "/" + file); });
}

/// The cgroup v1 path of the memory controller in a /proc/<pid>/cgroup text.
std::optional<std::string> cgroup_v1_memory_path(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second != std::string_view::npos) {
            const std::string_view controllers = line.substr(first + 1, second - first - 1);
            for (std::string_view rest = controllers; !rest.empty();) {
                const auto comma = rest.find(',');
                if (rest.substr(0, comma) == "memory") return std::string(line.substr(second + 1));
                if (comma == std::string_view::npos) break;
                rest.remove_prefix(comma + 1);
            }
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

/// A path of our own namespace ("/a/b"); one outside it ("/../x") has no folder here.
bool usable_group_path(const std::optional<std::string>& path) {
    return path && path->starts_with('/') && path->find("/..") == std::string::npos;
}

std::uint64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) return kMaxWholeRead * 4; // unknown: the bound stays at its cap
    return std::uint64_t(pages) * std::uint64_t(page);
}

} // namespace

std::uint64_t usable_memory_under(std::uint64_t physical, const std::string& root) {
    const std::string groups = read_small_file(root + "/proc/self/cgroup");
    std::uint64_t usable = physical;
    const auto lower = [&](std::optional<std::uint64_t> limit) {
        if (limit && *limit > 0) usable = std::min(usable, *limit);
    };
    const std::string v2 = root + "/sys/fs/cgroup";
    if (const auto path = cgroup_v2_path(groups); usable_group_path(path))
        lower(lowest_limit(v2, *path, "memory.max"));
    else
        lower(limit_in(v2 + "/memory.max")); // a namespace's own root
    const std::string v1 = root + "/sys/fs/cgroup/memory";
    if (const auto path = cgroup_v1_memory_path(groups); usable_group_path(path))
        lower(lowest_limit(v1, *path, "memory.limit_in_bytes"));
    return usable;
}

std::uint64_t usable_memory() {
    if (const std::uint64_t given = memory_override.load()) return given;
    static const std::uint64_t measured = usable_memory_under(physical_memory(), "");
    return measured;
}

std::uint64_t whole_read_bound_of(std::uint64_t memory) {
    return std::min(memory / 4, kMaxWholeRead);
}

std::uint64_t whole_read_bound() {
    return whole_read_bound_of(usable_memory());
}

std::uint64_t one_at_a_time_size() {
    return usable_memory() / 10;
}

std::string memory_size_text(std::uint64_t bytes) {
    constexpr std::uint64_t gib = 1ull << 30;
    if (bytes < gib) return fmt::format("{} MiB", bytes >> 20);
    if (bytes % gib == 0) return fmt::format("{} GiB", bytes / gib);
    return fmt::format("{:.1f} GiB", double(bytes) / double(gib));
}

MemoryFigureOverride::MemoryFigureOverride(std::uint64_t bytes)
    : previous_(memory_override.exchange(bytes)) {}

MemoryFigureOverride::~MemoryFigureOverride() {
    memory_override.store(previous_);
}

} // namespace platform

// Usable processors through sched_getaffinity(2) and the cgroup v2 "cpu.max" files of this
// process's cgroup and its parents (a quota set on a parent limits every child).
#include "core/platform/cgroup_walk.hpp"
#include "core/platform/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>

namespace platform {
namespace {

// Answers how many processors this process may use by taking the smaller of two limits: the
// kernel's affinity mask and the CPU quota of its cgroup or a parent. `usable_processors` runs the
// chain: the affinity first, without which there is no answer, then the group's path from
// /proc/self/cgroup, then the quotas from that group upwards. A file that cannot be opened counts
// as empty text, which holds no path and no quota, so trouble on the cgroup side leaves the
// affinity count standing.
std::optional<unsigned> affinity_processors() {
    // A mask sized for up to `cpus` processors; doubled while the kernel's is larger (EINVAL).
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        // The size is in bytes, rounded up to whole mask words; the kernel call and the `_S`
        // macros all take bytes, not a processor count.
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        const auto release = [](cpu_set_t* set) { CPU_FREE(set); };
        std::unique_ptr<cpu_set_t, decltype(release)> set(CPU_ALLOC(cpus), release);
        if (!set) return std::nullopt;
        CPU_ZERO_S(bytes, set.get());
        if (::sched_getaffinity(0, bytes, set.get()) == 0) {
            const int count = CPU_COUNT_S(bytes, set.get());
            return count > 0 ? std::optional<unsigned>(unsigned(count)) : std::nullopt;
        }
        // Only EINVAL can be cured by a larger mask; any other error would come back at every
        // size.
        if (errno != EINVAL) return std::nullopt;
    }
    return std::nullopt;
}

std::string read_cgroup_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), {}};
}

std::optional<std::uint64_t> parse_cgroup_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole text, so "max", "", "12x" and a value too large for 64 bits
    // all give nothing.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<unsigned> cpu_max_processors(std::string_view cpu_max) {
    // The newline that ends the file would otherwise stay on the period and make it fail to parse.
    while (!cpu_max.empty() && (cpu_max.back() == '\n' || cpu_max.back() == ' '))
        cpu_max.remove_suffix(1);
    const auto blank = cpu_max.find(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    const auto quota = parse_cgroup_number(cpu_max.substr(0, blank));
    const auto period = parse_cgroup_number(cpu_max.substr(blank + 1));
    if (!quota || !period || *period == 0) return std::nullopt;
    // Rounds up: "150000 100000" gives 249999 / 100000 = 2, and "50000 100000" gives 149999 /
    // 100000 = 1.
    const std::uint64_t allowed = (*quota + *period - 1) / *period;
    // A quota of 0 would come out as 0 processors and is raised to 1; the upper end keeps the cast
    // to `unsigned` from cutting the value.
    return unsigned(std::clamp<std::uint64_t>(allowed, 1, 1u << 20));
}

std::optional<unsigned> cgroup_cpu_quota(const std::string& mount, std::string path) {
    return lowest_up_the_groups(mount, std::move(path), [](const std::string& dir) {
        return cpu_max_processors(read_cgroup_file(dir + "/cpu.max"));
    });
}

std::optional<std::string> cgroup_v2_path(std::string_view proc_cgroup) {
    while (!proc_cgroup.empty()) {
        const auto end = proc_cgroup.find('\n');
        const std::string_view line = proc_cgroup.substr(0, end);
        // Lines of v1 hierarchies, like "4:memory:/x", start with another number or name a
        // controller and are passed over.
        if (line.starts_with("0::") && line.size() > 3) return std::string(line.substr(3));
        if (end == std::string_view::npos) break;
        proc_cgroup.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<unsigned> usable_processors() {
    const auto affinity = affinity_processors();
    if (!affinity) return std::nullopt;
    const auto path = cgroup_v2_path(read_cgroup_file("/proc/self/cgroup"));
    // A path outside our cgroup namespace ("/../x") has no folder here.
    if (!path || !path->starts_with('/') || path->find("/..") != std::string::npos) return affinity;
    const auto quota = cgroup_cpu_quota("/sys/fs/cgroup", *path);
    return quota ? std::min(*affinity, *quota) : *affinity;
}

} // namespace platform

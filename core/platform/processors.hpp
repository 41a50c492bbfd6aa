// How many processors this process may run on: its CPU affinity, lowered to a cgroup v2 CPU
// quota. Pools and model sessions are sized from it, not from the whole machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

/// The processors in this process's affinity mask, lowered to the `cpu.max` quota of its cgroup
/// or of a parent (rounded up, at least 1); nothing when the affinity cannot be read.
std::optional<unsigned> usable_processors();

/// The processors a `cpu.max` text ("<quota> <period>", or "max <period>") allows: the quota over
/// the period rounded up, at least 1; nothing for "max" or a text that does not parse.
std::optional<unsigned> cpu_max_processors(std::string_view cpu_max);

/// The lowest quota (`cpu_max_processors`) of the cgroup at `path` ("/a/b") under the cgroup v2
/// `mount` and of its parents up to the root; nothing when none sets one.
std::optional<unsigned> cgroup_cpu_quota(const std::string& mount, std::string path);

/// The cgroup v2 path of a /proc/<pid>/cgroup text (its "0::" line, like "/user.slice/x"); nothing
/// when there is no such line.
std::optional<std::string> cgroup_v2_path(std::string_view proc_cgroup);

} // namespace platform

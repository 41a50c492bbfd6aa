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

/// The cgroup v2 path of a /proc/<pid>/cgroup text (its "0::" line, like "/user.slice/x"); nothing
/// when there is no such line.
std::optional<std::string> cgroup_v2_path(std::string_view proc_cgroup);

} // namespace platform

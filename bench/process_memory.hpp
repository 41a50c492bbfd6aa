// The resident memory of another process, read from /proc: a child found by its parent's id and
// a field of its status (VmRSS now, VmHWM its peak), for benches that watch a started program.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace bench_bed {

/// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); nothing once the process is gone.
inline std::optional<long> status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return std::nullopt;
}

/// The first process whose parent is `parent`; nothing when it has none.
inline std::optional<pid_t> child_of(pid_t parent) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (status_kb(pid, "PPid") == parent) return pid;
    }
    return std::nullopt;
}

} // namespace bench_bed

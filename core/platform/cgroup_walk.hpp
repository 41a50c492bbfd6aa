// The lowest limit a cgroup and its parents set: a limit on a parent holds for every child.
#pragma once

#include <algorithm>
#include <string>

namespace platform {

/// The lowest of `read(folder)` (an optional number) over the group at `path` ("/a/b") under
/// `mount` and its parents up to the root; nothing when none sets one.
template <class Read>
auto lowest_up_the_groups(const std::string& mount, std::string path, Read read) {
    decltype(read(std::string())) lowest;
    while (true) {
        const std::string dir = mount + (path == "/" ? std::string() : path);
        if (auto limit = read(dir)) lowest = std::min(lowest.value_or(*limit), *limit);
        if (path.empty() || path == "/") return lowest;
        const auto slash = path.rfind('/');
        path.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    }
}

} // namespace platform

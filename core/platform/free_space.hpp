// Free disk space available to the user on the file system holding a path.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <filesystem>

namespace platform {

/// Bytes that an unprivileged user can still write on the file system holding `path` (which
/// must exist). Fails with Errc::io naming the path.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

} // namespace platform

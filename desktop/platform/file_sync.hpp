// Flushing a file or a folder entry to disk, so that a later rename never exposes it half-written.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>

namespace platform {

/// Flushes the data of the file or folder at `path` to disk (a folder: its entries). Fails with
/// Errc::io naming the path and the system's text.
Result<void> sync_to_disk(const std::filesystem::path& path);

} // namespace platform

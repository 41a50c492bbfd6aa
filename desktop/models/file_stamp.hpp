// What tells one copy of a model file from another at the same place: its size, modification
// time and inode. A file that failed to load is looked at again once its stamp changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace server {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileStamp&) const = default;
};

/// The stamp of `path` (a link is followed); nothing when it is not there or not a file.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

/// The stamps of `paths`, in their order.
std::vector<std::optional<FileStamp>> file_stamps(const std::vector<std::filesystem::path>& paths);

} // namespace server

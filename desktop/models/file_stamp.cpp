/*
 * Reads a file's size, modification time and inode with one stat call, so that two stamps can be
 * compared to notice a replaced file.
 */
#include "desktop/models/file_stamp.hpp"

#include <sys/stat.h>

namespace server {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct ::stat facts{};
    if (::stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return FileStamp{std::uint64_t(facts.st_size),
                     std::int64_t(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec,
                     std::uint64_t(facts.st_ino)};
}

std::vector<std::optional<FileStamp>> file_stamps(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::optional<FileStamp>> out;
    out.reserve(paths.size());
    for (const auto& path : paths) out.push_back(file_stamp(path));
    return out;
}

} // namespace server

// File facts of folder photos and their companions: time, size and identity from the file
// system, the "mtime:size" signature of .xmp and .dop companions and a new photo's identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct stat;
struct statx;

namespace source_scan {

/// Facts of one file. `mtime`: whole seconds since 1970 (0 before 1970); `ino`: the file's
/// identity across moves (the inode number), 0 when not read or for folders and links;
/// `birth_ns`: when the file was made, in nanoseconds since 1970, where the file system keeps
/// it (a freed number goes to the next file made, so the number alone names no file).
struct FileStat {
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    std::optional<std::int64_t> birth_ns;
    bool operator==(const FileStat&) const = default;
};

/// Whether two birth times may be of one file: false only when both are known and differ.
inline bool births_agree(const std::optional<std::int64_t>& a,
                         const std::optional<std::int64_t>& b) {
    return !a || !b || *a == *b;
}

/// (mtime, size) of an .xmp or .dop companion file.
struct CompanionStat {
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    bool operator==(const CompanionStat&) const = default;
};

/// Facts of `path` read without following a final link, with the identity and birth time (0
/// and none for folders and links); nothing when the path cannot be examined.
std::optional<FileStat> file_stat(const std::filesystem::path& path);

/// `file_stat` without the identity (`ino` 0, no birth time).
std::optional<FileStat> file_stat_quick(const std::filesystem::path& path);

/// Facts of metadata already at hand (`ino` 0, no birth time).
FileStat stat_of(const struct ::stat& metadata);

/// Facts of extended metadata already at hand, with its birth time when it holds one (`ino` 0).
FileStat stat_of(const struct ::statx& metadata);

/// The identity of `path` (its inode number, read without following a final link); 0 when it
/// cannot be read. Named after the platform service it stands in for.
std::uint64_t windows_file_id(const std::filesystem::path& path);

/// "mtime:size" of a companion stat, or "absent" when there is none.
std::string sidecar_sig_of(const std::optional<CompanionStat>& companion);

/// Identifier of a new folder photo: "fp:" + BLAKE3 of (rel_dir, 0, path, 0, ino LE64, 0,
/// mtime LE64, 0, size LE64) in lower-case hex, 67 characters. Never fails.
std::string new_folder_lr_id(std::string_view rel_dir, std::string_view path, std::uint64_t ino,
                             std::int64_t mtime, std::uint64_t size);

/// Identifier of a new folder photo whose own, `lr_id`, a stored photo of its source already
/// holds (that photo found again at another file by its bytes, and its first file back):
/// "fp:" + BLAKE3 of ("again", 0, lr_id) in lower-case hex, the same from scan to scan.
std::string other_folder_lr_id(std::string_view lr_id);

} // namespace source_scan

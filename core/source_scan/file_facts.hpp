// File facts of folder photos and their companions: time, size and identity from the file
// system, the "mtime:size" signature of .xmp and .dop companions and a new photo's identifier.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace source_scan {

/// Facts of one file. `mtime`: whole seconds since 1970 (0 before 1970); `ino`: the file's
/// identity across moves (the inode number), 0 when not read or for folders and links.
struct FileStat {
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t ino = 0;
    bool operator==(const FileStat&) const = default;
};

/// (mtime, size) of an .xmp or .dop companion file.
struct CompanionStat {
    std::int64_t mtime = 0;
    std::uint64_t size = 0;
    bool operator==(const CompanionStat&) const = default;
};

/// Facts of `path` read without following a final link, with the identity (0 for folders and
/// links); nothing when the path cannot be examined.
std::optional<FileStat> file_stat(const std::filesystem::path& path);

/// `file_stat` without the identity (`ino` 0).
std::optional<FileStat> file_stat_quick(const std::filesystem::path& path);

/// Facts of metadata already at hand (`ino` 0).
FileStat stat_of(const struct ::stat& metadata);

/// The identity of `path` (its inode number, read without following a final link); 0 when it
/// cannot be read. Named after the platform service it stands in for.
std::uint64_t windows_file_id(const std::filesystem::path& path);

/// "mtime:size" of a companion stat, or "absent" when there is none.
std::string sidecar_sig_of(const std::optional<CompanionStat>& companion);

/// Identifier of a new folder photo: "fp:" + BLAKE3 of (rel_dir, 0, path, 0, ino LE64, 0,
/// mtime LE64, 0, size LE64) in lower-case hex, 67 characters. Never fails.
std::string new_folder_lr_id(std::string_view rel_dir, std::string_view path, std::uint64_t ino,
                             std::int64_t mtime, std::uint64_t size);

} // namespace source_scan

// File facts from lstat(2); identities are inode numbers (the device is left out on purpose,
// like a volume serial, so a remounted drive keeps its photos' identities).
#include "core/source_scan/file_facts.hpp"

#include "core/hash/blake3.hpp"
#include "core/source/id_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace source_scan {

FileStat stat_of(const struct ::stat& metadata) {
    FileStat out;
    // Fractions of a second are dropped and negative times become 0, the same way in both
    // overloads, so facts read by either call compare equal on time.
    out.mtime = metadata.st_mtim.tv_sec < 0 ? 0 : std::int64_t(metadata.st_mtim.tv_sec);
    out.size = metadata.st_size < 0 ? 0 : std::uint64_t(metadata.st_size);
    return out;
}

FileStat stat_of(const struct ::statx& metadata) {
    FileStat out;
    out.mtime = metadata.stx_mtime.tv_sec < 0 ? 0 : std::int64_t(metadata.stx_mtime.tv_sec);
    out.size = std::uint64_t(metadata.stx_size);
    // The mask tells whether the file system supplied a birth time. Without the bit the field
    // stays empty, which births_agree accepts against any other value; with it, 2 s and 5 ns
    // become 2000000005.
    if ((metadata.stx_mask & STATX_BTIME) != 0)
        out.birth_ns = std::int64_t(metadata.stx_btime.tv_sec) * 1'000'000'000 +
                       std::int64_t(metadata.stx_btime.tv_nsec);
    return out;
}

std::optional<FileStat> file_stat_quick(const std::filesystem::path& path) {
    struct ::stat st{};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return stat_of(st);
}

std::optional<FileStat> file_stat(const std::filesystem::path& path) {
    struct ::statx st{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
                &st) != 0)
        return std::nullopt;
    FileStat out = stat_of(st);
    // Leaving the number at 0 keeps folders and links out of the move look-ups, which skip files
    // without an identity.
    if (S_ISDIR(st.stx_mode) || S_ISLNK(st.stx_mode)) {
        out.birth_ns.reset();
        return out;
    }
    out.ino = std::uint64_t(st.stx_ino);
    return out;
}

std::uint64_t windows_file_id(const std::filesystem::path& path) {
    struct ::stat st{};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return std::uint64_t(st.st_ino);
}

std::string sidecar_sig_of(const std::optional<CompanionStat>& companion) {
    if (!companion) return "absent";
    // The colon and digits, as in "1700:42", can never equal "absent", so a companion that appears
    // or vanishes changes the signature.
    return std::to_string(companion->mtime) + ":" + std::to_string(companion->size);
}

std::string new_folder_lr_id(std::string_view rel_dir, std::string_view path, std::uint64_t ino,
                             std::int64_t mtime, std::uint64_t size) {
    hash::Blake3 hasher;
    hasher.update(rel_dir);
    // The order of the parts and the zeros between them decide the identifier; the zero keeps "a"
    // + "bc" from hashing like "ab" + "c". Changing either would give an unchanged file a new
    // identifier.
    source::hash_zero(hasher);
    hasher.update(path);
    source::hash_zero(hasher);
    source::hash_le64(hasher, ino);
    source::hash_zero(hasher);
    source::hash_le64(hasher, std::uint64_t(mtime));
    source::hash_zero(hasher);
    source::hash_le64(hasher, size);
    return "fp:" + hasher.finalize_hex();
}

std::string other_folder_lr_id(std::string_view lr_id) {
    hash::Blake3 hasher;
    // Only the taken identifier goes in, no file facts, so the result depends on nothing that
    // could vary between scans.
    hasher.update("again");
    source::hash_zero(hasher);
    hasher.update(lr_id);
    return "fp:" + hasher.finalize_hex();
}

} // namespace source_scan

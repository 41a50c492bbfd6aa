// Owner-only folders and files: narrowing of existing ones at start.
#include "core/platform/private_files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Keeps folders and files closed to group and others, by narrowing what exists or creating folders
// with mode 0700. `make_private` treats one folder and the regular files directly in it, and
// returns how many entries it changed. `create_private_folders` makes a folder with its missing
// parents and leaves the mode of existing ones alone.
constexpr fs::perms SHARED = fs::perms::group_all | fs::perms::others_all;

bool shared(const fs::file_status& status) {
    return (status.permissions() & SHARED) != fs::perms::none;
}

} // namespace

Result<std::size_t> make_private(const fs::path& folder, const OwnEntry& ours, bool folder_too) {
    std::error_code ec;
    // Does not follow links, so a link to a folder is refused as "not a folder".
    auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status))
        return fail(Errc::io, "cannot read " + folder.string() + ": " +
                                  (ec ? ec.message() : std::string("not a folder")));
    std::size_t narrowed = 0;
    if (folder_too && shared(status)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return fail(Errc::io, "cannot narrow " + folder.string() + ": " + ec.message());
        ++narrowed;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code lets the walk go on past one bad entry; `ec` is kept for the
        // listing itself and checked after the loop.
        std::error_code entry_ec;
        auto entry = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(entry) || !shared(entry)) continue;
        if (ours && !ours(it->path().filename().native())) continue;
        // Removes bits instead of replacing the mode, so the owner's rights stay: 0644 becomes
        // 0600 and 0755 becomes 0700.
        fs::permissions(it->path(), SHARED, fs::perm_options::remove, entry_ec);
        if (!entry_ec) ++narrowed;
    }
    if (ec) return fail(Errc::io, "cannot list " + folder.string() + ": " + ec.message());
    return narrowed;
}

Result<bool> create_private_folders(const fs::path& given) {
    // "a/b/" has no file name, and its parent path is "a/b", the folder meant.
    const fs::path folder = given.has_filename() ? given : given.parent_path();
    if (folder.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return false;
    // Parents come first, as mkdir makes one level. The root is its own parent, which the second
    // test catches to end the recursion.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        if (auto parent = create_private_folders(folder.parent_path()); !parent) return parent;
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int err = errno;
        // Another process or thread may have made the folder since the check above; that counts as
        // existing. `err` was saved because this call can change errno.
        if (err == EEXIST && fs::is_directory(folder, ec)) return false;
        return fail(Errc::io, "create " + folder.string() + ": " + std::strerror(err));
    }
    // The mode asked of mkdir passes through the umask; 0700 already lies within any usual one.
    ::chmod(folder.c_str(), 0700);
    return true;
}

} // namespace platform

// Owner-only folders and files: narrowing of existing ones at start.
#include "core/platform/private_files.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms SHARED = fs::perms::group_all | fs::perms::others_all;

bool shared(const fs::file_status& status) {
    return (status.permissions() & SHARED) != fs::perms::none;
}

} // namespace

Result<std::size_t> make_private(const fs::path& folder) {
    std::error_code ec;
    auto status = fs::symlink_status(folder, ec);
    if (ec || !fs::is_directory(status))
        return fail(Errc::io, "cannot read " + folder.string() + ": " +
                                  (ec ? ec.message() : std::string("not a folder")));
    std::size_t narrowed = 0;
    if (shared(status)) {
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return fail(Errc::io, "cannot narrow " + folder.string() + ": " + ec.message());
        ++narrowed;
    }
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        auto entry = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(entry) || !shared(entry)) continue;
        fs::permissions(it->path(), SHARED, fs::perm_options::remove, entry_ec);
        if (!entry_ec) ++narrowed;
    }
    if (ec) return fail(Errc::io, "cannot list " + folder.string() + ": " + ec.message());
    return narrowed;
}

} // namespace platform

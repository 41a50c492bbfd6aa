// The item is looked at one folder at a time from the trash's "files" folder, each opened beside
// its parent without following a link: a link put in a trash may lead anywhere, a copy of the
// photo among them. Only the trash's own path above "files" is followed (a home whose
// ".local/share" is a link).
#include "core/source_scan/trash_item.hpp"

#include "core/source_scan/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace source_scan {

namespace {

/// A folder descriptor closed with the value.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : fd_(fd), error_(fd >= 0 ? 0 : errno) {}
    FolderHandle(FolderHandle&& other) noexcept { *this = std::move(other); }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle& operator=(FolderHandle&& other) noexcept {
        std::swap(fd_, other.fd_);
        std::swap(error_, other.error_);
        return *this;
    }
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    /// Why it did not open (`errno` of the open).
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

/// The names of `below` between slashes; nothing when one is empty, "." or "..".
std::optional<std::vector<std::string>> name_parts(std::string_view below) {
    std::vector<std::string> parts;
    while (!below.empty()) {
        const std::size_t slash = below.find('/');
        const std::string_view name = below.substr(0, slash);
        if (name.empty() || name == "." || name == "..") return std::nullopt;
        parts.emplace_back(name);
        if (slash == std::string_view::npos) break;
        below.remove_prefix(slash + 1);
        if (below.empty()) return std::nullopt;
    }
    return parts;
}

/// The folder `files` (the item's folder, "<trash>/files"): the trash above it followed, its
/// last name opened without following a link.
FolderHandle open_files_folder(const std::string& files) {
    const std::size_t slash = files.find_last_of('/');
    if (slash == std::string::npos)
        return FolderHandle(::openat(AT_FDCWD, files.c_str(), kFolderFlags | O_NOFOLLOW));
    if (slash + 1 == files.size()) return FolderHandle(::open(files.c_str(), kFolderFlags));
    const std::string trash = slash == 0 ? std::string("/") : files.substr(0, slash);
    FolderHandle above(::open(trash.c_str(), kFolderFlags));
    if (!above.ok()) return above;
    return FolderHandle(::openat(above.fd(), files.c_str() + slash + 1, kFolderFlags | O_NOFOLLOW));
}

/// Whether an open's `error` says the folder is not there, or is a file or a link.
bool gone_or_not_folder(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

/// What one look at an item found: whether it holds the file, and what the item is when that
/// answers every later look the same way (not there; not a folder, for a file below it).
struct ItemLook {
    bool holds = false;
    TrashItemLooks::Kind kind = TrashItemLooks::Kind::unknown;
};

/// Whether the trash item `item` (a full path, "<trash>/files/<name>") holds a regular file of
/// `size` bytes last written at `mtime` (whole seconds) at `below` under it ("": the item
/// itself), no link followed at "files", at the item or at a folder under it. Not when anything
/// on the way is missing, a link, unreadable or of other facts.
ItemLook trash_item_holds(const std::string& item, std::string_view below, std::uint64_t size,
                          std::int64_t mtime) {
    using Kind = TrashItemLooks::Kind;
    const std::size_t slash = item.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == item.size()) return {};
    std::optional<std::vector<std::string>> parts = name_parts(below);
    if (!parts) return {};
    const std::string name = item.substr(slash + 1);
    FolderHandle folder = open_files_folder(slash == 0 ? std::string("/") : item.substr(0, slash));
    // A trash whose "files" is not there or not a folder holds none of its items.
    if (!folder.ok())
        return {false, gone_or_not_folder(folder.error()) ? Kind::absent : Kind::unknown};
    struct ::stat st{};
    if (parts->empty()) {
        if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {false, errno == ENOENT ? Kind::absent : Kind::unknown};
        if (!S_ISREG(st.st_mode)) return {};
        const FileStat facts = stat_of(st);
        return {facts.size == size && facts.mtime == mtime, Kind::not_folder};
    }
    folder = FolderHandle(::openat(folder.fd(), name.c_str(), kFolderFlags | O_NOFOLLOW));
    if (!folder.ok()) {
        if (folder.error() == ENOENT) return {false, Kind::absent};
        return {false, gone_or_not_folder(folder.error()) ? Kind::not_folder : Kind::unknown};
    }
    for (std::size_t i = 0; folder.ok() && i + 1 < parts->size(); ++i)
        folder =
            FolderHandle(::openat(folder.fd(), (*parts)[i].c_str(), kFolderFlags | O_NOFOLLOW));
    if (!folder.ok()) return {};
    if (::fstatat(folder.fd(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!S_ISREG(st.st_mode)) return {};
    const FileStat facts = stat_of(st);
    return {facts.size == size && facts.mtime == mtime, Kind::unknown};
}

} // namespace

bool in_trash_now(const KnownFile& photo, const TrashItems& trashed, TrashItemLooks& looks) {
    using Kind = TrashItemLooks::Kind;
    if (trashed.empty() || photo.path.empty()) return false;
    const std::string_view path = photo.path;
    std::size_t end = path.size();
    while (true) {
        if (const auto at = trashed.find(std::string(path.substr(0, end))); at != trashed.end()) {
            const std::string_view below =
                end == path.size() ? std::string_view() : path.substr(end + 1);
            for (const std::string& item : at->second) {
                const auto known = looks.kinds.find(item);
                if (known != looks.kinds.end() &&
                    (known->second == Kind::absent ||
                     (known->second == Kind::not_folder && !below.empty())))
                    continue;
                ++looks.looked;
                const ItemLook look = trash_item_holds(item, below, photo.size, photo.mtime);
                if (look.holds) return true;
                if (look.kind != Kind::unknown) looks.kinds.insert_or_assign(item, look.kind);
            }
        }
        const std::size_t slash = path.find_last_of('/', end - 1);
        if (slash == std::string_view::npos || slash == 0) return false;
        end = slash;
    }
}

} // namespace source_scan

// The item is looked at one folder at a time from the trash's "files" folder, each opened beside
// its parent without following a link: a link put in a trash may lead anywhere, a copy of the
// photo among them.
#include "core/source_scan/trash_item.hpp"

#include "core/source_scan/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace source_scan {

namespace {

/// A folder descriptor closed with the value.
class FolderHandle {
public:
    explicit FolderHandle(int fd) : fd_(fd) {}
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle& operator=(FolderHandle&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~FolderHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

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

} // namespace

bool trash_item_holds(const std::string& item, std::string_view below, std::uint64_t size,
                      std::int64_t mtime) {
    const std::size_t slash = item.find_last_of('/');
    if (slash == std::string::npos || slash + 1 == item.size()) return false;
    std::optional<std::vector<std::string>> parts = name_parts(below);
    if (!parts) return false;
    parts->insert(parts->begin(), item.substr(slash + 1));
    const std::string files = slash == 0 ? std::string("/") : item.substr(0, slash);
    FolderHandle folder(::open(files.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (std::size_t i = 0; folder.ok() && i + 1 < parts->size(); ++i)
        folder = FolderHandle(::openat(folder.fd(), (*parts)[i].c_str(),
                                       O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.ok()) return false;
    struct ::stat st{};
    if (::fstatat(folder.fd(), parts->back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    const FileStat facts = stat_of(st);
    return facts.size == size && facts.mtime == mtime;
}

bool in_trash_now(const KnownFile& photo, const TrashItems& trashed) {
    if (trashed.empty() || photo.path.empty()) return false;
    const std::string_view path = photo.path;
    std::size_t end = path.size();
    while (true) {
        if (const auto at = trashed.find(std::string(path.substr(0, end))); at != trashed.end()) {
            const std::string_view below =
                end == path.size() ? std::string_view() : path.substr(end + 1);
            for (const std::string& item : at->second)
                if (trash_item_holds(item, below, photo.size, photo.mtime)) return true;
        }
        const std::size_t slash = path.find_last_of('/', end - 1);
        if (slash == std::string_view::npos || slash == 0) return false;
        end = slash;
    }
}

} // namespace source_scan

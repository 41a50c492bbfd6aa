// The folder walk: each folder opened once, beside its parent, and its listing read whole; facts
// from statx relative to the open folder without following links; companions matched within
// their folder once it has been examined.
#include "core/source_scan/walk.hpp"

#include "core/common/text.hpp"
#include "core/image_source/decode.hpp"
#include "core/platform/mount_top.hpp"
#include "core/xmp/sidecar_owner.hpp"
#include "core/xmp/text_util.hpp"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace source_scan {

namespace {

thread_local std::function<void(const std::string&)> walk_before_stat_hook;

/// ASCII-lower-cased extension of a file name (after its last dot, not for dot files).
std::string walk_name_ext(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return ext;
}

/// Whether a lower-case extension names a photo; JPEG, by far the most common, is answered
/// before the long list of RAW extensions is searched.
bool walk_is_photo_ext(std::string_view ext) {
    return ext == "jpg" || ext == "jpeg" || image_source::is_supported_ext(ext);
}

enum class WalkEntryType { file, dir, link, other, gone };

struct WalkListedEntry {
    std::string name;
    unsigned char d_type = DT_UNKNOWN;
};

std::string walk_join(const std::string& dir, std::string_view name) {
    std::string out;
    out.reserve(dir.size() + 1 + name.size());
    out += dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

std::error_code walk_errno_code(int err) {
    return std::error_code(err, std::generic_category());
}

/// A companion file of one folder, by its name in the folder's listing.
struct NamedCompanion {
    std::string_view name;
    CompanionStat stat;
};

/// What one folder's listing holds for the matching of companions: its photos (their place in
/// the walk's list and their names) and its readable .xmp and .dop files. The names are views
/// of the listing, which outlives the matching.
struct FolderCompanions {
    std::vector<std::pair<std::size_t, std::string_view>> photos;
    std::vector<NamedCompanion> xmp;
    std::vector<NamedCompanion> dop;
};

class FolderWalker {
public:
    FolderWalker(const std::vector<std::string>& excluded, const WalkProgress& progress)
        : excluded_(excluded), progress_(progress) {}

    WalkOutcome run(const std::filesystem::path& root_path,
                    const std::vector<std::filesystem::path>& never_walked) {
        // Known by identity: a path names the folder however the source reaches it.
        for (const std::filesystem::path& folder : never_walked) {
            struct ::stat id{};
            if (::stat(folder.c_str(), &id) == 0 && S_ISDIR(id.st_mode))
                never_walked_.push_back({id.st_dev, id.st_ino});
        }
        const std::string root = root_path.string();
        struct ::stat st{};
        if (::stat(root.c_str(), &st) != 0) {
            fail(root, walk_errno_code(errno), true);
            return finish();
        }
        count_entry();
        if (!S_ISDIR(st.st_mode)) {
            fail(root, walk_errno_code(ENOTDIR), true);
            return finish();
        }
        descent_.push_back({st.st_dev, st.st_ino});
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            fail(root, walk_errno_code(errno), true);
            return finish();
        }
        // The root's file system may begin above it: found by walking up its real path. Below
        // it no link is followed, so a folder's real path is the root's joined with its names.
        std::error_code ec;
        std::string real_root = std::filesystem::canonical(root_path, ec).string();
        if (!ec) {
            mount_ = platform::mount_of_folder(fd, real_root);
            if (auto top = platform::mount_top_folder(real_root))
                top_ = std::make_shared<const std::string>(top->string());
        } else {
            real_root.clear();
        }
        walk_dir(fd, root, std::string(), true, real_root);
        return finish();
    }

private:
    struct DirId {
        dev_t dev;
        ino_t ino;
    };

    void count_entry() {
        ++entries_;
        if (progress_ && entries_ % 500 == 0) progress_(entries_, out_.files.size());
    }

    void fail(const std::string& path, std::error_code ec, bool is_root) {
        out_.unreadable.push_back(UnreadablePath{path, ec.message(), ec, is_root});
    }

    void fail_plain(const std::string& path, std::string message) {
        out_.unreadable.push_back(UnreadablePath{path, std::move(message), std::nullopt, false});
    }

    /// Reads the listing of the open folder `fd` whole; the handle that owns `fd` from then on
    /// (null, with the failure recorded and `fd` closed, when it cannot). The folder stays open
    /// while its entries are examined: facts are read relative to it, so the kernel never
    /// resolves a file's full path again.
    DIR* list_dir(int fd, const std::string& dir, bool is_root,
                  std::vector<WalkListedEntry>& entries) {
        DIR* handle = ::fdopendir(fd);
        if (handle == nullptr) {
            fail(dir, walk_errno_code(errno), is_root);
            ::close(fd);
            return nullptr;
        }
        for (;;) {
            errno = 0;
            const dirent* ent = ::readdir(handle);
            if (ent == nullptr) {
                if (errno != 0) fail(dir, walk_errno_code(errno), is_root);
                break;
            }
            const std::string_view name(ent->d_name);
            if (name == "." || name == "..") continue;
            entries.push_back(WalkListedEntry{std::string(name), ent->d_type});
        }
        return handle;
    }

    static WalkEntryType type_of(int dir_fd, const std::string& name, unsigned char d_type) {
        switch (d_type) {
        case DT_REG: return WalkEntryType::file;
        case DT_DIR: return WalkEntryType::dir;
        case DT_LNK: return WalkEntryType::link;
        case DT_UNKNOWN: break;
        default: return WalkEntryType::other;
        }
        struct ::stat st{};
        if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return WalkEntryType::gone;
        if (S_ISREG(st.st_mode)) return WalkEntryType::file;
        if (S_ISDIR(st.st_mode)) return WalkEntryType::dir;
        if (S_ISLNK(st.st_mode)) return WalkEntryType::link;
        return WalkEntryType::other;
    }

    /// A name that is not UTF-8 is reported when it is a folder or would be a photo or
    /// companion; other such files are ignored like any other non-photo file.
    void report_bad_name(const std::string& path, std::string_view name, WalkEntryType type) {
        if (type == WalkEntryType::dir) {
            fail_plain(path, std::string(invalid_name_error));
            return;
        }
        if (type != WalkEntryType::file) return;
        const std::string ext = walk_name_ext(name);
        if (ext == "xmp" || ext == "dop" || walk_is_photo_ext(ext))
            fail_plain(path, std::string(invalid_name_error));
    }

    /// Walks the folder open as `fd` (which it closes); `real` is its real path ("" when the
    /// root's could not be read: no file system is then told).
    void walk_dir(int fd, const std::string& dir, const std::string& rel, bool is_root,
                  const std::string& real) {
        std::vector<WalkListedEntry> entries;
        DIR* handle = list_dir(fd, dir, is_root, entries);
        if (handle == nullptr) return;
        const int dir_fd = ::dirfd(handle);
        FolderCompanions companions;
        // Paths are joined only for entries that need one (folders, photos, companions).
        for (auto& entry : entries) {
            const WalkEntryType type = type_of(dir_fd, entry.name, entry.d_type);
            if (!xmp::is_valid_utf8(entry.name)) {
                report_bad_name(walk_join(dir, entry.name), entry.name, type);
                continue;
            }
            switch (type) {
            case WalkEntryType::dir:
                visit_dir(dir_fd, walk_join(dir, entry.name), rel, entry.name, real);
                break;
            case WalkEntryType::file: visit_file(dir_fd, dir, rel, entry.name, companions); break;
            case WalkEntryType::gone: {
                // Listed, then gone before its type could be read: only a photo matters.
                if (walk_is_photo_ext(walk_name_ext(entry.name)))
                    fail(walk_join(dir, entry.name), walk_errno_code(ENOENT), false);
                break;
            }
            case WalkEntryType::link:
            case WalkEntryType::other: count_entry(); break;
            }
        }
        ::closedir(handle);
        match_companions(dir, companions);
    }

    void visit_dir(int dir_fd, const std::string& path, const std::string& rel,
                   const std::string& name, const std::string& parent_real) {
        std::string child_rel = rel.empty() ? name : rel + "/" + name;
        if (!excluded_.empty() && is_excluded_dir(child_rel, excluded_)) return;
        if (is_trash_folder_name(name)) {
            out_.passed_over.push_back(path);
            return;
        }
        count_entry();
        // Opened beside its parent, never through a link; its identity read from the open folder
        // (a mount point gives the mounted folder's, which the loop check needs).
        const int fd =
            ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            fail(path, walk_errno_code(errno), false);
            return;
        }
        struct ::stat st{};
        if (::fstat(fd, &st) != 0) {
            fail(path, walk_errno_code(errno), false);
            ::close(fd);
            return;
        }
        for (const DirId& id : descent_) {
            if (id.dev == st.st_dev && id.ino == st.st_ino) {
                fail_plain(path, "folder loop: this folder is one of its own parents");
                ::close(fd);
                return;
            }
        }
        for (const DirId& id : never_walked_) {
            if (id.dev == st.st_dev && id.ino == st.st_ino) {
                out_.passed_over.push_back(path);
                ::close(fd);
                return;
            }
        }
        descent_.push_back({st.st_dev, st.st_ino});
        // A file system that begins here (a disk mounted inside the source) is this folder's.
        const std::string real = parent_real.empty() ? std::string() : walk_join(parent_real, name);
        std::optional<platform::MountKey> mount_above = mount_;
        std::shared_ptr<const std::string> top_above = top_;
        if (!real.empty()) {
            if (auto mount = platform::mount_of_folder(fd, real); mount && mount != mount_) {
                mount_ = mount;
                top_ = std::make_shared<const std::string>(real);
            }
        }
        walk_dir(fd, path, child_rel, false, real);
        mount_ = mount_above;
        top_ = std::move(top_above);
        descent_.pop_back();
    }

    void visit_file(int dir_fd, const std::string& dir, const std::string& rel,
                    const std::string& name, FolderCompanions& companions) {
        count_entry();
        const std::string ext = walk_name_ext(name);
        const bool is_xmp = ext == "xmp";
        const bool is_dop = ext == "dop";
        if (!is_xmp && !is_dop && !walk_is_photo_ext(ext)) return;
        std::string path = walk_join(dir, name);
        if (walk_before_stat_hook) walk_before_stat_hook(path);
        // statx for the birth time, which tells a new file from the one whose number it took.
        struct ::statx st{};
        const bool read = ::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW,
                                  STATX_BASIC_STATS | STATX_BTIME, &st) == 0;
        if (is_xmp || is_dop) {
            if (!read) return; // an unreadable companion is ignored
            const FileStat facts = stat_of(st);
            (is_xmp ? companions.xmp : companions.dop)
                .push_back({name, CompanionStat{facts.mtime, facts.size}});
            return;
        }
        if (!read) {
            fail(path, walk_errno_code(errno), false);
            return;
        }
        companions.photos.push_back({out_.files.size(), name});
        out_.files.push_back(ScannedFile{std::nullopt, std::nullopt, std::move(path), rel,
                                         stat_of(st), std::uint64_t(st.stx_ino), top_});
    }

    using StemNames = std::vector<std::pair<std::string_view, std::string_view>>;

    /// The library's owners among the folder's photos that share their stem (`by_stem`: the
    /// folder's photos sorted by stem, then name), asked once for the folder. A library that
    /// cannot be read gives none here: the walk only picks the companion whose facts it notes,
    /// and the ingest or refresh that reads the sidecar fails the photo's sidecar step then.
    static std::vector<std::string> held_owners_of(const std::string& dir,
                                                   const StemNames& by_stem) {
        std::vector<std::string_view> shared;
        for (std::size_t i = 0; i < by_stem.size(); ++i) {
            const bool with_previous = i > 0 && by_stem[i - 1].first == by_stem[i].first;
            const bool with_next = i + 1 < by_stem.size() && by_stem[i + 1].first == by_stem[i].first;
            if (with_previous || with_next) shared.push_back(by_stem[i].second);
        }
        return xmp::held_owner_names(dir, shared).value_or(std::vector<std::string>{});
    }

    /// The `.xmp` companion of the photo `name`: "<stem>.xmp" or "<name>.xmp", as
    /// `xmp::owns_stem_sidecar` decides for the photos of its stem (`held`: the folder's
    /// owners by the library, sorted).
    static const CompanionStat* sidecar_of(
        std::string_view name, const StemNames& by_stem, const std::vector<std::string>& held,
        const std::function<const CompanionStat*(std::string_view)>& find_xmp) {
        const std::string_view stem = xmp::stem_of_name(name);
        const CompanionStat* own = find_xmp(std::string(name) + ".xmp");
        const CompanionStat* shared = find_xmp(std::string(stem) + ".xmp");
        if (own == nullptr && shared == nullptr) return nullptr;
        auto range = std::ranges::equal_range(
            by_stem, stem, {}, [](const auto& entry) { return entry.first; });
        xmp::StemFacts facts{.name = name, .own_exists = own != nullptr};
        for (const auto& entry : range) {
            facts.stem_photos.push_back(entry.second);
            if (range.size() > 1 && std::ranges::binary_search(held, entry.second))
                facts.held_owners.push_back(entry.second);
        }
        return xmp::owns_stem_sidecar(facts) ? shared : own;
    }

    /// Gives each photo of one folder its companions, which lie beside it: "<stem>.xmp" or
    /// "<name>.xmp" (what `xmp::sidecar_path` gives), then "<name>.dop" or "<stem>.dop" (a
    /// photo's name always has an extension after a dot past its start; what `dop::dop_paths`
    /// gives for such a name).
    void match_companions(const std::string& dir, FolderCompanions& companions) {
        if (companions.xmp.empty() && companions.dop.empty()) return;
        auto by_name = [](const NamedCompanion& a, const NamedCompanion& b) {
            return a.name < b.name;
        };
        std::sort(companions.xmp.begin(), companions.xmp.end(), by_name);
        std::sort(companions.dop.begin(), companions.dop.end(), by_name);
        auto find = [&](const std::vector<NamedCompanion>& list,
                        std::string_view name) -> const CompanionStat* {
            auto it = std::lower_bound(
                list.begin(), list.end(), name,
                [](const NamedCompanion& c, std::string_view n) { return c.name < n; });
            return it != list.end() && it->name == name ? &it->stat : nullptr;
        };
        const std::function<const CompanionStat*(std::string_view)> find_xmp =
            [&](std::string_view name) { return find(companions.xmp, name); };
        StemNames by_stem;
        std::vector<std::string> held;
        if (!companions.xmp.empty()) {
            by_stem.reserve(companions.photos.size());
            for (const auto& [index, name] : companions.photos)
                by_stem.emplace_back(xmp::stem_of_name(name), name);
            std::sort(by_stem.begin(), by_stem.end());
            held = held_owners_of(dir, by_stem);
        }
        std::string candidate;
        for (const auto& [index, name] : companions.photos) {
            ScannedFile& file = out_.files[index];
            const std::string_view stem = name.substr(0, name.rfind('.'));
            if (!companions.xmp.empty()) {
                if (const CompanionStat* found = sidecar_of(name, by_stem, held, find_xmp))
                    file.sidecar = *found;
            }
            if (!companions.dop.empty()) {
                candidate.assign(name);
                candidate += ".dop";
                const CompanionStat* found = find(companions.dop, candidate);
                if (found == nullptr) {
                    candidate.assign(stem);
                    candidate += ".dop";
                    found = find(companions.dop, candidate);
                }
                if (found != nullptr) file.dop = *found;
            }
        }
    }

    WalkOutcome finish() { return std::move(out_); }

    const std::vector<std::string>& excluded_;
    const WalkProgress& progress_;
    WalkOutcome out_;
    std::uint64_t entries_ = 0;
    std::vector<DirId> descent_;
    std::vector<DirId> never_walked_;
    /// The file system of the folder being walked and the real path where it begins.
    std::optional<platform::MountKey> mount_;
    std::shared_ptr<const std::string> top_;
};

/// `text` without "/" at either end.
std::string_view walk_trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

} // namespace

const UnreadablePath* WalkOutcome::root_error() const {
    for (const auto& u : unreadable) {
        if (u.is_root) return &u;
    }
    return nullptr;
}

WalkOutcome walk_source_checked(const std::filesystem::path& root,
                                const std::vector<std::string>& excluded,
                                const WalkProgress& progress) {
    return walk_source_checked(root, excluded, {}, progress);
}

WalkOutcome walk_source_checked(const std::filesystem::path& root,
                                const std::vector<std::string>& excluded,
                                const std::vector<std::filesystem::path>& never_walked,
                                const WalkProgress& progress) {
    FolderWalker walker(excluded, progress);
    return walker.run(root, never_walked);
}

bool is_trash_folder_name(std::string_view name) {
    // Other systems' trash and the recycle bins of network shares, met on shared drives.
    if (name == ".Trashes") return true;
    for (const std::string_view bin : {"$RECYCLE.BIN", "#recycle", "@Recycle"})
        if (common::ascii_iequals(name, bin)) return true;
    constexpr std::string_view trash = ".Trash";
    if (!name.starts_with(trash)) return false;
    name.remove_prefix(trash.size());
    if (name.empty()) return true;
    if (name.size() < 2 || name.front() != '-') return false;
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool in_trash_folder(std::string_view rel_dir) {
    while (!rel_dir.empty()) {
        const std::size_t slash = rel_dir.find('/');
        if (is_trash_folder_name(rel_dir.substr(0, slash))) return true;
        if (slash == std::string_view::npos) break;
        rel_dir.remove_prefix(slash + 1);
    }
    return false;
}

std::string rel_dir_of(const std::filesystem::path& root, const std::filesystem::path& path) {
    if (!path.has_parent_path()) return {};
    const std::filesystem::path parent = path.parent_path();
    auto p = parent.begin();
    for (const auto& part : root) {
        if (part.empty()) continue; // a trailing separator of the root
        if (p == parent.end() || *p != part) return {};
        ++p;
    }
    std::string out;
    for (; p != parent.end(); ++p) {
        if (p->empty()) continue;
        if (!out.empty()) out += '/';
        out += p->string();
    }
    return out;
}

bool is_excluded_dir(std::string_view rel_dir, const std::vector<std::string>& excluded) {
    const std::string_view rel = walk_trim_slashes(rel_dir);
    for (const auto& raw : excluded) {
        const std::string_view entry = walk_trim_slashes(raw);
        if (entry.empty()) continue;
        if (rel == entry) return true;
        if (entry.size() < rel.size() && rel.starts_with(entry) && rel[entry.size()] == '/')
            return true;
    }
    return false;
}

std::optional<std::string> normalize_excluded_dir(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            const std::string_view part = text.substr(start, i - start);
            if (part == "..") return std::nullopt;
            if (!part.empty() && part != ".") parts.push_back(part);
            start = i + 1;
        }
    }
    if (parts.empty()) return std::nullopt;
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

namespace testing {
void set_before_stat_hook(std::function<void(const std::string& path)> hook) {
    walk_before_stat_hook = std::move(hook);
}
} // namespace testing

} // namespace source_scan

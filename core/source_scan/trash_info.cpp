// Trash records are read only when a scan would otherwise refuse its plan. Any file may sit in a
// trash's info folder: a record is opened only when it is a small regular file.
#include "core/source_scan/trash_info.hpp"

#include "core/platform/mount_top.hpp"
#include "core/platform/regular_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace source_scan {

namespace {

namespace fs = std::filesystem;

int trash_hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// Reads trash folders, each once however many ways it is reached.
class TrashReader {
public:
    /// Adds the origins recorded in `trash`/info, relative ones taken from `top` (none when
    /// `top` is empty: the home trash names full paths), each with its record's item.
    void read(const fs::path& trash, const std::string& top) {
        const fs::path info = trash / "info";
        struct ::stat id{};
        if (::stat(info.c_str(), &id) != 0 || !S_ISDIR(id.st_mode)) return;
        if (!read_.insert({id.st_dev, id.st_ino}).second) return;
        const fs::path files = trash / "files";
        std::error_code ec;
        for (fs::directory_iterator it(info, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() != ".trashinfo") continue;
            const std::optional<std::string> text = record(it->path());
            if (!text) continue;
            const std::string path = trash_record_path(*text);
            if (path.empty() || (path.front() != '/' && top.empty())) continue;
            // "Trip.2.trashinfo" is the record of "files/Trip.2".
            std::string item = (files / it->path().stem()).string();
            if (path.front() == '/') out_.items[path].push_back(std::move(item));
            else
                out_.items[top.back() == '/' ? top + path : top + "/" + path].push_back(
                    std::move(item));
        }
    }

    TrashOrigins& out() { return out_; }

private:
    /// The record's text; nothing when it cannot be read or is no small regular file (then
    /// counted as skipped).
    std::optional<std::string> record(const fs::path& path) {
        struct ::stat st{};
        if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
        if (!S_ISREG(st.st_mode)) return skip(path);
        // Checked again on the handle: the entry may have been replaced since.
        platform::RegularFile file = platform::RegularFile::open(path, true);
        if (!file.ok()) return errno == EINVAL || errno == ELOOP ? skip(path) : std::nullopt;
        if (file.size() > trash_record_most) return skip(path);
        return file.read(trash_record_most);
    }

    std::optional<std::string> skip(const fs::path& path) {
        if (out_.skipped++ == 0) out_.first_skipped = path.string();
        return std::nullopt;
    }

    std::set<std::pair<dev_t, ino_t>> read_;
    TrashOrigins out_;
};

void read_passed_over(TrashReader& reader, const std::vector<std::string>& passed_over) {
    for (const std::string& text : passed_over) {
        const fs::path folder(text);
        const std::string top = folder.parent_path().string();
        std::error_code ec;
        if (fs::is_directory(folder / "info", ec)) {
            reader.read(folder, top);
        } else if (folder.filename() == ".Trash") {
            for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                reader.read(it->path(), top);
        }
    }
}

/// The folder itself when it is there, else its nearest parent that is.
fs::path nearest_present(fs::path folder) {
    std::error_code ec;
    while (!fs::exists(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

/// The tops of the file systems holding `folders`, each once.
std::set<fs::path> mount_tops(const std::vector<std::string>& folders) {
    std::map<fs::path, std::optional<fs::path>> seen;
    std::set<fs::path> tops;
    for (const std::string& text : folders) {
        const fs::path present = nearest_present(fs::path(text));
        auto [it, fresh] = seen.try_emplace(present);
        if (fresh) it->second = platform::mount_top_folder(present);
        if (it->second) tops.insert(*it->second);
    }
    return tops;
}

/// Whether `$top/.Trash` may hold the users' trash folders: a sticky folder, not a link.
bool shared_trash_usable(const fs::path& top) {
    struct ::stat st{};
    const fs::path shared = top / ".Trash";
    return ::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

/// Adds, for every origin below the real path of `root`, the same path below `root` as given,
/// with the same items.
void add_root_spelling(TrashItems& items, const fs::path& root) {
    std::error_code ec;
    const fs::path real = fs::canonical(root, ec);
    if (ec) return;
    std::string given = root.string();
    std::string real_text = real.string();
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    if (given == real_text) return;
    const std::string prefix = real_text.back() == '/' ? real_text : real_text + "/";
    std::vector<std::pair<std::string, std::vector<std::string>>> respelled;
    for (const auto& [path, named] : items)
        if (path.starts_with(prefix))
            respelled.emplace_back(given + "/" + path.substr(prefix.size()), named);
    for (auto& [path, named] : respelled) {
        std::vector<std::string>& to = items[path];
        to.insert(to.end(), named.begin(), named.end());
    }
}

} // namespace

std::string trash_record_path(std::string_view record) {
    std::string_view value;
    while (!record.empty()) {
        const std::size_t end = record.find('\n');
        std::string_view line = record.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("Path=")) {
            value = line.substr(5);
            break;
        }
        if (end == std::string_view::npos) break;
        record.remove_prefix(end + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = trash_hex_digit(value[i + 1]);
            const int lo = trash_hex_digit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

TrashOrigins trashed_origins(const std::vector<std::string>& passed_over,
                             const FileManagerTrashes& more) {
    TrashReader reader;
    read_passed_over(reader, passed_over);
    if (!more.home_trash.empty()) reader.read(more.home_trash, std::string());
    const std::string uid = std::to_string(more.uid);
    for (const fs::path& top : mount_tops(more.folders)) {
        if (shared_trash_usable(top)) reader.read(top / ".Trash" / uid, top.string());
        reader.read(top / (".Trash-" + uid), top.string());
    }
    if (!more.root.empty()) add_root_spelling(reader.out().items, more.root);
    return std::move(reader.out());
}

} // namespace source_scan

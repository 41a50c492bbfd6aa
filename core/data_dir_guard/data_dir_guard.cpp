// The data-folder decision, the last-known folder file, candidate folders and the report text.
#include "core/data_dir_guard/data_dir_guard.hpp"
#include "core/common/text.hpp"

#include "core/platform/path_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace data_dir_guard {

using platform::display_text;
using platform::same_components;
using platform::utf8_valid;

namespace {

// Decides at startup which folder holds the library, and refuses to create an empty one where a
// known library seems lost. Configuration, the last recorded folder and the mount table feed a
// decision that takes its file checks as functions; a second step turns it into a created folder
// or a problem. A problem is then rendered as a subject line and a plain-text report with
// candidate folders, disks and the end of the log. The remaining helpers record the last folder,
// test whether a folder is writable and choose a new one.
std::string trim(std::string_view text) { return std::string(common::trim_ascii(text)); }

// Asks the environment first and the password database second. An empty result makes
// linux_disk_root skip the per-user media folders.
std::string current_user() {
    if (const char *user = std::getenv("USER"); user && *user) return user;
    if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return {};
}

// The first `count` components after `prefix` (which ends with '/'), each non-empty.
std::optional<std::vector<std::string>> parts_after(std::string_view path, std::string_view prefix,
                                                    std::size_t count) {
    // With path "/media/u/USB/photos", prefix "/media/u/" and count 1 the result is "USB".
    // Components beyond the count are ignored.
    if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::vector<std::string> parts;
    std::string_view rest = path.substr(prefix.size());
    while (parts.size() < count) {
        auto slash = rest.find('/');
        auto part = rest.substr(0, slash);
        // An empty component, from a doubled slash or a path that ends at the prefix, gives
        // nothing instead of a nameless disk.
        if (part.empty()) return std::nullopt;
        parts.emplace_back(part);
        if (slash == std::string_view::npos)
            rest = {};
        else
            rest = rest.substr(slash + 1);
        if (rest.empty() && parts.size() < count) return std::nullopt;
    }
    return parts;
}

// /proc/self/mounts writes blanks, tabs, newlines and backslashes as three octal digits.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Decodes only when three octal digits really follow; a lone backslash is copied as it is.
        // For "My\040Disk" the value is 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            // Skips the three digits; the loop's own increment steps over the backslash.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> mount_points() {
    std::vector<std::string> points;
    // If the table cannot be opened the list stays empty, and is_mount_point then answers no for
    // every folder.
    std::ifstream in("/proc/self/mounts");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, point;
        // The line is split before unescaping. The other way round, a blank in a disk name would
        // cut the mount point short.
        if (fields >> device >> point) points.push_back(unescape_mount_field(point));
    }
    return points;
}

// The last branch serves AccessDenied. A further alternative with an error member would land there
// without a compile error, so extend this together with debug_string and report_subject.
std::string problem_line(const Problem &problem) {
    return std::visit(
        [](const auto &p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, Missing>)
                return "folder missing";
            else if constexpr (std::is_same_v<T, DiskAbsent>)
                return "disk absent (" + p.disk + ")";
            else if constexpr (std::is_same_v<T, CannotCreate>)
                return "cannot create (" + p.error + ")";
            else
                return "access denied (" + p.error + ")";
        },
        problem);
}

} // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Backslash and double quote are escaped, so a quote inside the text cannot end it early.
        // Other characters, newlines included, pass unchanged.
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// Unlike the report's wording, this form names the alternative and carries its path, quoted.
std::string debug_string(const Problem &problem) {
    return std::visit(
        [](const auto &p) -> std::string {
            using T = std::decay_t<decltype(p)>;
            const std::string path = quote_text(display_text(p.path));
            if constexpr (std::is_same_v<T, Missing>)
                return "Missing(" + path + ")";
            else if constexpr (std::is_same_v<T, DiskAbsent>)
                return "DiskAbsent { path: " + path + ", disk: " + quote_text(p.disk) + " }";
            else if constexpr (std::is_same_v<T, CannotCreate>)
                return "CannotCreate { path: " + path + ", error: " + quote_text(p.error) + " }";
            else
                return "AccessDenied { path: " + path + ", error: " + quote_text(p.error) + " }";
        },
        problem);
}

// The reference points into the given problem and must not outlive it. Each alternative needs a
// member called path.
const Path &problem_path(const Problem &problem) {
    return std::visit([](const auto &p) -> const Path & { return p.path; }, problem);
}

// Works on the text alone and does not touch the file system. For user "u", "/run/media/u/USB/x"
// gives root "/run/media/u/USB" and label "USB"; "/mnt/data/photos" gives "/mnt/data" and "data".
// A path elsewhere has no disk root.
std::optional<DiskRoot> linux_disk_root(std::string_view path, std::string_view user) {
    if (!user.empty()) {
        for (std::string_view base :
             {std::string_view("/media/"), std::string_view("/run/media/")}) {
            std::string prefix = std::string(base) + std::string(user) + "/";
            if (auto parts = parts_after(path, prefix, 1))
                return DiskRoot{prefix + (*parts)[0], (*parts)[0]};
        }
    }
    if (auto parts = parts_after(path, "/mnt/", 1))
        return DiskRoot{"/mnt/" + (*parts)[0], (*parts)[0]};
    return std::nullopt;
}

// Recognises the disk part of macOS and Windows paths by their spelling alone, whatever system the
// program runs on.
std::optional<DiskRoot> foreign_disk_root(std::string_view text) {
    constexpr std::string_view volumes = "/Volumes/";
    if (text.substr(0, volumes.size()) == volumes) {
        auto rest = text.substr(volumes.size());
        auto name = rest.substr(0, rest.find('/'));
        if (!name.empty())
            return DiskRoot{std::string(volumes) + std::string(name), std::string(name)};
    }
    // The casts are needed because isalpha and toupper are undefined for negative values, and the
    // 0x80 test keeps to ASCII whatever the locale. "d:" and "d:/x" qualify, "d:x" does not.
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) &&
        static_cast<unsigned char>(text[0]) < 0x80 && text[1] == ':' &&
        (text.size() == 2 || text[2] == '/' || text[2] == '\\')) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        // The drive letter is upper-cased and the root ends in a backslash: "d:/photos" gives root
        // "D:\" and label "D:".
        return DiskRoot{std::string(1, letter) + ":\\", std::string(1, letter) + ":"};
    }
    if (text.substr(0, 2) == "\\\\") {
        // A network path needs both a server and a share: "\\nas\photos\2024" gives "\\nas\photos"
        // as root and as label, while "\\nas" alone gives nothing. Empty pieces from doubled
        // backslashes are skipped.
        std::vector<std::string_view> parts;
        std::string_view rest = text.substr(2);
        while (parts.size() < 2 && !rest.empty()) {
            auto slash = rest.find('\\');
            auto part = rest.substr(0, slash);
            if (!part.empty()) parts.push_back(part);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        }
        if (parts.size() == 2) {
            std::string root = "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1]);
            return DiskRoot{root, root};
        }
    }
    return std::nullopt;
}

bool is_mount_point(const Path &folder) {
    // A comparison of normalised text: symbolic links are not followed, and a trailing slash
    // counts as a difference. The roots from linux_disk_root come without one.
    const std::string wanted = folder.lexically_normal().string();
    for (const auto &point : mount_points()) {
        if (Path(point).lexically_normal().string() == wanted) return true;
    }
    return false;
}

std::optional<std::string> absent_disk(const Path &path, const MountedFn &mounted,
                                       std::optional<std::string> user) {
    // A given user is taken even when empty, and then only disks below /mnt are considered.
    const std::string name = user ? *user : current_user();
    auto root = linux_disk_root(display_text(path), name);
    // Nothing has two meanings for the caller: the path is not below a known disk location, or its
    // disk is mounted.
    if (!root) return std::nullopt;
    // An empty function selects the real mount table; a given one replaces it.
    const bool present = mounted ? mounted(root->root) : is_mount_point(root->root);
    if (present) return std::nullopt;
    return root->label;
}

bool holds_database(const Path &folder, const ExistsFn &exists) {
    return exists(folder / "wrenlo.duckdb");
}

// The order of the tests is the policy: an existing database wins, then an explicit setting, then
// the last recorded folder. Only without a recorded folder does it count as a first run.
Decision decide(const GuardInputs &inputs, const ExistsFn &exists, const MountedFn &mounted) {
    const Path resolved =
        config::resolve_data_dir_from(inputs.config, inputs.legacy_dir, inputs.default_dir, exists);
    if (holds_database(resolved, exists)) return decision::Use{resolved};
    // A folder named in the configuration is not silently replaced by the last known one; its
    // absence is reported, with the disk's name when the disk is not mounted.
    if (config::explicit_data_dir(inputs.config)) {
        if (auto disk = absent_disk(resolved, mounted))
            return decision::DiskAbsent{resolved, *disk};
        return decision::Missing{resolved};
    }
    if (!inputs.last_known) return decision::FirstRun{resolved};
    const Path &last = *inputs.last_known;
    if (holds_database(last, exists)) return decision::UseLastKnown{last};
    if (auto disk = absent_disk(last, mounted)) return decision::DiskAbsent{last, *disk};
    // A library was recorded here before, so its absence is a problem and not a reason to start an
    // empty one.
    return decision::Missing{last};
}

std::variant<Prepared, Problem> prepare_with(const GuardInputs &inputs, const TryExistsFn &exists,
                                             const MountedFn &mounted) {
    std::optional<std::pair<Path, std::string>> first_error;
    // decide takes plain yes or no answers, so a failed check is answered with no and the first
    // error is kept aside.
    auto wrapped = [&](const Path &path) {
        auto answer = exists(path);
        if (answer) return *answer;
        if (!first_error) first_error.emplace(path, answer.error().message);
        return false;
    };
    const Decision decided = decide(inputs, wrapped, mounted);

    // The two excluded outcomes have found a database, so an error met on the way no longer
    // matters.
    const bool would_create_or_fail = !std::holds_alternative<decision::Use>(decided) &&
                                      !std::holds_alternative<decision::UseLastKnown>(decided);
    // Must come before the Missing and DiskAbsent tests: a folder that may not be read looks
    // absent to decide and would otherwise be reported as missing.
    if (would_create_or_fail && first_error)
        return Problem{AccessDenied{first_error->first, first_error->second}};
    if (auto *m = std::get_if<decision::Missing>(&decided)) return Problem{Missing{m->path}};
    if (auto *d = std::get_if<decision::DiskAbsent>(&decided))
        return Problem{DiskAbsent{d->path, d->disk}};

    Path folder;
    bool from_last_known = false;
    if (auto *u = std::get_if<decision::Use>(&decided))
        folder = u->path;
    else if (auto *l = std::get_if<decision::UseLastKnown>(&decided))
        folder = l->path, from_last_known = true;
    else
        folder = std::get<decision::FirstRun>(decided).path;

    std::error_code ec;
    // Existing folders are left alone without an error; for a first run this is where the folder
    // comes into being.
    std::filesystem::create_directories(folder, ec);
    if (ec) return Problem{CannotCreate{folder, ec.message()}};
    return Prepared{folder, from_last_known};
}

Result<bool> try_exists(const Path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    // Only these two codes mean that nothing is there. Others, such as a refused permission, are
    // errors, which prepare_with can turn into AccessDenied. Since stat follows links, a dangling
    // link counts as absent.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(Errc::io, std::strerror(errno));
}

std::variant<Prepared, Problem> prepare(const GuardInputs &inputs) {
    return prepare_with(inputs, try_exists);
}

// Tries a real write instead of reading permission bits. The folder is created if it does not
// exist yet.
Result<void> probe_writable(const Path &folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(Errc::io, ec.message());
    // The process id in the name keeps two running instances from using the same probe file.
    const Path probe = folder / (".wrenlo-write-test-" + std::to_string(::getpid()));
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        if (!out) return fail(Errc::io, std::strerror(errno));
        out << "wrenlo";
        // Output is buffered, so a full disk may show only when closing; the stream is therefore
        // tested again afterwards.
        out.close();
        if (!out) return fail(Errc::io, std::strerror(errno));
    }
    // remove returns false without an error code when the file is already gone, hence the separate
    // text.
    if (!std::filesystem::remove(probe, ec) || ec)
        return fail(Errc::io, ec ? ec.message() : std::string("probe file vanished"));
    return {};
}

// A folder with other content gets a subfolder, so "/home/u/Pictures" with photos in it becomes
// "/home/u/Pictures/Wrenlo". An empty folder, or one that already holds a database, is used
// directly.
Path storage_target(const Path &picked, bool holds_db, bool is_empty) {
    if (holds_db || is_empty) return picked;
    return picked / "Wrenlo";
}

Path fresh_dir(const Path &folder, const ExistsFn &exists) {
    if (!holds_database(folder, exists)) return folder;
    Path trimmed = folder;
    // A path with a trailing slash has an empty last component: "/data/Wrenlo/" is reduced to
    // "/data/Wrenlo", so that its name can be read.
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    std::string name = display_text(trimmed.filename());
    if (name.empty()) name = "Wrenlo";
    // Numbering starts at 2, as the folder itself counts as the first: "Wrenlo" gives "Wrenlo 2",
    // then "Wrenlo 3". A sibling that exists is passed over even if it has no database.
    for (unsigned n = 2;; ++n) {
        Path sibling = trimmed.parent_path() / (name + " " + std::to_string(n));
        if (!exists(sibling)) return sibling;
    }
}

Path fallback_data_dir() {
    // Where this variable is unset or empty, the application's support folder is used.
    const char *local = std::getenv("LOCALAPPDATA");
    if (local && *local) return Path(local) / "io.vuda.Wrenlo" / "Data";
    return config::app_support_dir() / "Data";
}

Path last_known_path(const Path &support_dir) {
    return support_dir / "last-data-dir.txt";
}

// An absent, unreadable, blank or non-UTF-8 file gives nothing, which decide treats as no recorded
// folder.
std::optional<Path> read_last_known(const Path &support_dir) {
    std::ifstream in(last_known_path(support_dir), std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !utf8_valid(text)) return std::nullopt;
    // A newline at the end of the file would otherwise become part of the path.
    std::string trimmed = trim(text);
    if (trimmed.empty()) return std::nullopt;
    return Path(trimmed);
}

Result<void> record_last_known(const Path &support_dir, const Path &data_dir) {
    // The file is rewritten only when the folder has changed, so an ordinary start does not write.
    if (auto known = read_last_known(support_dir); known && same_components(*known, data_dir))
        return {};
    std::error_code ec;
    std::filesystem::create_directories(support_dir, ec);
    if (ec) return fail(Errc::io, ec.message());
    std::ofstream out(last_known_path(support_dir), std::ios::binary | std::ios::trunc);
    if (!out) return fail(Errc::io, std::strerror(errno));
    out << display_text(data_dir);
    // Closing flushes the buffer, so the test after it also catches a failed write.
    out.close();
    if (!out) return fail(Errc::io, std::strerror(errno));
    return {};
}

// Gives the folders in order of the roots, each followed by its ".old" siblings, without repeats.
// Folders are read only through list_dir, and nothing here checks whether a path exists.
std::vector<Path> candidate_dirs(const Path &default_dir, const Path &legacy_dir,
                                 const Path &expected, const std::optional<Path> &last_known,
                                 const std::function<std::vector<Path>(const Path &)> &list_dir) {
    std::vector<Path> roots{default_dir, legacy_dir, expected};
    if (last_known) roots.push_back(*last_known);
    std::vector<Path> out;
    auto add = [&](const Path &p) {
        // Compares by components, so the same folder named by two roots appears once, at its first
        // place.
        for (const auto &have : out)
            if (same_components(have, p)) return;
        out.push_back(p);
    };
    for (const auto &root : roots) {
        add(root);
        Path trimmed = root.has_filename() ? root : root.parent_path();
        // A root such as "/" has no name from which sibling names could be formed, so it is listed
        // without a search.
        if (!trimmed.has_parent_path() || !trimmed.has_filename() ||
            trimmed.parent_path() == trimmed)
            continue;
        const std::string prefix = display_text(trimmed.filename()) + ".old";
        std::vector<Path> olds;
        for (const auto &entry : list_dir(trimmed.parent_path())) {
            const std::string name = display_text(entry.filename());
            // A match at position 0 means "starts with": for "Wrenlo" both "Wrenlo.old" and
            // "Wrenlo.old-2" qualify, "My Wrenlo.old" does not.
            if (name.rfind(prefix, 0) == 0) olds.push_back(entry);
        }
        // Directory order is unspecified; sorting makes the report repeatable.
        std::sort(olds.begin(), olds.end());
        for (const auto &old : olds)
            add(old);
    }
    return out;
}

std::vector<std::pair<Path, bool>> gather_candidates(const Path &default_dir,
                                                     const Path &legacy_dir, const Path &expected,
                                                     const std::optional<Path> &last_known) {
    auto list = [](const Path &folder) {
        std::vector<Path> entries;
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        // The error-code form of increment ends the walk instead of throwing, and the entries read
        // so far are kept.
        for (; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        return entries;
    };
    std::vector<std::pair<Path, bool>> out;
    for (auto &dir : candidate_dirs(default_dir, legacy_dir, expected, last_known, list)) {
        struct stat st {};
        // Any failure of stat counts as no database, even a refused permission. The test must run
        // before dir is moved from below.
        const bool has_db = ::stat((dir / "wrenlo.duckdb").c_str(), &st) == 0;
        out.emplace_back(std::move(dir), has_db);
    }
    return out;
}

std::vector<std::string> mounted_disks() {
    const std::string user = current_user();
    std::vector<std::string> disks;
    for (const auto &point : mount_points()) {
        const bool wanted = point == "/" || [&] {
            auto root = linux_disk_root(point, user);
            // Keeps only mount points that are themselves a disk's root. "/mnt/data/sub" has the
            // root "/mnt/data" and is left out.
            return root && root->root == Path(point).lexically_normal().string();
        }();
        // The same point can appear twice in the table when one mount covers another.
        if (wanted && std::find(disks.begin(), disks.end(), point) == disks.end())
            disks.push_back(point);
    }
    return disks;
}

// The last return serves AccessDenied, the alternative that the tests above leave over.
std::string report_subject(const Problem &problem) {
    if (std::holds_alternative<Missing>(problem)) return "Startup: Wrenlo data folder not found";
    if (auto *d = std::get_if<DiskAbsent>(&problem))
        return "Startup: disk " + d->disk + " not connected";
    if (std::holds_alternative<CannotCreate>(problem))
        return "Startup: Wrenlo data folder cannot be created";
    return "Startup: access to the Wrenlo data folder denied";
}

// Builds the text from the given facts alone, so the caller must have gathered folders, disks and
// log beforehand.
std::string report_text(const ReportFacts &facts) {
    std::string out;
    auto line = [&](const std::string &text) { out += text + "\n"; };
    line(report_subject(facts.problem));
    line("Problem: " + problem_line(facts.problem));
    line("Expected folder: " + display_text(problem_path(facts.problem)));
    line("Last known folder: " +
         (facts.last_known ? display_text(*facts.last_known) : std::string("(none recorded)")));
    line("Config file: " + display_text(facts.config_file));
    if (facts.config_text) {
        std::string_view rest = *facts.config_text;
        // The file's lines are indented by two blanks to set them off from the report's own. A
        // present but empty file prints none, which differs from "(absent)".
        while (!rest.empty()) {
            auto nl = rest.find('\n');
            line("  " + std::string(rest.substr(0, nl)));
            rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        }
    } else {
        line("  (absent)");
    }
    std::string disks;
    for (const auto &d : facts.disks)
        disks += (disks.empty() ? "" : ", ") + d;
    line("Mounted disks: " + (facts.disks.empty() ? std::string("(none listed)") : disks));
    line("wrenlo.duckdb at usual locations:");
    // "no " is padded to three characters so that the folders line up.
    for (const auto &[folder, has_db] : facts.candidates)
        line(std::string("  [") + (has_db ? "yes" : "no ") + "] " + display_text(folder));
    line("Version: " + facts.version + " \u00b7 Channel: " + facts.channel +
         " \u00b7 System: " + facts.system);
    line("--- Startup log (last 80 lines) ---");
    // last_lines returns its text without a final newline; the helper adds it.
    line(last_lines(facts.log_tail, 80));
    return out;
}

std::string last_lines(std::string_view text, std::size_t n) {
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    // A newline at the very end opens no further line, so "a\nb\n" counts as two lines.
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        auto piece = rest.substr(0, nl);
        // The carriage return is dropped only as part of a "\r\n" ending; one at the end of an
        // unfinished last line stays.
        if (nl != std::string_view::npos && !piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);
        lines.push_back(piece);
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
    }
    // The comparison prevents an unsigned underflow when there are fewer than n lines. With 200
    // lines and n = 80 the output starts at index 120.
    const std::size_t first = lines.size() > n ? lines.size() - n : 0;
    std::string out;
    for (std::size_t i = first; i < lines.size(); ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

} // namespace data_dir_guard

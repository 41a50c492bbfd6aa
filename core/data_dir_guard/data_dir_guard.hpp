// Decides, before anything is created or opened, whether the data folder can be used; remembers the
// last folder that started, and writes the plain-text start-up problem report.
#pragma once

#include "core/common/result.hpp"
#include "core/config/config.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace data_dir_guard {

using Path = std::filesystem::path;

/// Answers whether a path exists (true/false). Never fails.
using ExistsFn = std::function<bool(const Path &)>;
/// Answers whether a path exists, or the I/O error text when the test itself failed.
using TryExistsFn = std::function<Result<bool>(const Path &)>;
/// Answers whether something is mounted exactly at a folder.
using MountedFn = std::function<bool(const Path &)>;

struct Missing {
    Path path;
    bool operator==(const Missing &) const = default;
};
struct DiskAbsent {
    Path path;
    std::string disk;
    bool operator==(const DiskAbsent &) const = default;
};
struct CannotCreate {
    Path path;
    std::string error;
    bool operator==(const CannotCreate &) const = default;
};
struct AccessDenied {
    Path path;
    std::string error;
    bool operator==(const AccessDenied &) const = default;
};

/// Why the data folder cannot be used, in this order of variants.
using Problem = std::variant<Missing, DiskAbsent, CannotCreate, AccessDenied>;

/// Debug rendering for log lines: `Missing("p")`, `DiskAbsent { path: "p", disk: "d" }`...
std::string debug_string(const Problem &problem);
/// A text in double quotes with backslashes and double quotes escaped.
std::string quote_text(std::string_view text);
/// The folder a problem names.
const Path &problem_path(const Problem &problem);

struct GuardInputs {
    const config::WrenloConfig &config;
    const Path &legacy_dir;
    const Path &default_dir;
    const std::optional<Path> &last_known;
};

namespace decision {
struct Use {
    Path path;
};
struct UseLastKnown {
    Path path;
};
struct FirstRun {
    Path path;
};
struct Missing {
    Path path;
};
struct DiskAbsent {
    Path path;
    std::string disk;
};
} // namespace decision

/// The outcome of `decide`.
using Decision = std::variant<decision::Use, decision::UseLastKnown, decision::FirstRun,
                              decision::Missing, decision::DiskAbsent>;

struct Prepared {
    Path path;
    bool from_last_known = false;
};

/// Where a removable disk is mounted and how the user knows it.
struct DiskRoot {
    std::string root;
    std::string label;
    bool operator==(const DiskRoot &) const = default;
};

/// Linux removable-disk roots: /media/<user>/<label>, /run/media/<user>/<label>, /mnt/<name>.
/// Nothing for any other path (or an empty label).
std::optional<DiskRoot> linux_disk_root(std::string_view path, std::string_view user);

/// The drive-letter, UNC-share and "/Volumes/" rules of other systems, kept as a pure function
/// for paths written there: nothing when the text has none of those forms.
std::optional<DiskRoot> foreign_disk_root(std::string_view path);

/// Whether something is mounted at `folder`, from /proc/self/mounts. False when unreadable.
bool is_mount_point(const Path &folder);

/// The label of the removable disk that `path` lies on when nothing is mounted at its root;
/// nothing when the path is not on such a disk or the disk is present. `mounted` defaults to
/// `is_mount_point`; `user` defaults to the current user's name.
std::optional<std::string> absent_disk(const Path &path, const MountedFn &mounted = {},
                                       std::optional<std::string> user = std::nullopt);

/// exists(folder / "wrenlo.duckdb").
bool holds_database(const Path &folder, const ExistsFn &exists);

/// The start-up decision from the configuration, the last known folder and the test `exists`.
Decision decide(const GuardInputs &inputs, const ExistsFn &exists, const MountedFn &mounted = {});

/// `decide` with a test that may fail; a failed test turns a would-be creation or problem into
/// AccessDenied. Creates the chosen folder (CannotCreate on failure).
std::variant<Prepared, Problem> prepare_with(const GuardInputs &inputs, const TryExistsFn &exists,
                                             const MountedFn &mounted = {});

/// `prepare_with` with the real file system.
std::variant<Prepared, Problem> prepare(const GuardInputs &inputs);

/// The real existence test: ENOENT/ENOTDIR is "does not exist", any other error is returned.
Result<bool> try_exists(const Path &path);

/// Creates `folder`, writes and deletes ".wrenlo-write-test-<pid>". Fails with the first I/O error.
Result<void> probe_writable(const Path &folder);

/// The picked folder when it holds the database or is empty, else its sub-folder "Wrenlo".
Path storage_target(const Path &picked, bool holds_db, bool is_empty);

/// `folder` when it holds no database, else the first sibling "<name> N" (N = 2, 3...) that does
/// not exist.
Path fresh_dir(const Path &folder, const ExistsFn &exists);

/// $LOCALAPPDATA/io.vuda.Wrenlo/Data, or application-support folder/Data when that is unset.
Path fallback_data_dir();

/// support/"last-data-dir.txt"
Path last_known_path(const Path &support_dir);
/// The recorded last folder, trimmed; nothing when missing, unreadable, not UTF-8 or blank.
std::optional<Path> read_last_known(const Path &support_dir);
/// Records `data_dir` unless it is already recorded. Fails with the I/O error.
Result<void> record_last_known(const Path &support_dir, const Path &data_dir);

/// Folders where a database may lie (roots and their ".old" siblings), without duplicates.
std::vector<Path> candidate_dirs(const Path &default_dir, const Path &legacy_dir,
                                 const Path &expected, const std::optional<Path> &last_known,
                                 const std::function<std::vector<Path>(const Path &)> &list_dir);

/// `candidate_dirs` on the real file system, each with whether "wrenlo.duckdb" lies in it.
std::vector<std::pair<Path, bool>> gather_candidates(const Path &default_dir,
                                                     const Path &legacy_dir, const Path &expected,
                                                     const std::optional<Path> &last_known);

/// The root file system and the removable disks mounted now, as texts.
std::vector<std::string> mounted_disks();

/// Everything the start-up problem report shows.
struct ReportFacts {
    Problem problem;
    std::optional<Path> last_known;
    Path config_file;
    std::optional<std::string> config_text;
    std::vector<std::string> disks;
    std::vector<std::pair<Path, bool>> candidates;
    std::string version;
    std::string channel;
    std::string system;
    std::string log_tail;
};

/// The report's subject line.
std::string report_subject(const Problem &problem);
/// The report's text, one "\n"-ended line per fact.
std::string report_text(const ReportFacts &facts);
/// The last `n` lines of `text` ("\r\n" read as "\n"), joined with "\n".
std::string last_lines(std::string_view text, std::size_t n);

} // namespace data_dir_guard

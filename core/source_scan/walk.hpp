// The folder walk of a folder source: photo files with their facts and companions, places that
// could not be read, and the exclusion tests that prune the walk.
#pragma once

#include "core/source_scan/file_facts.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace source_scan {

/// One photo file found by a walk; `stat.ino` is always 0 here (`fill_file_ids` sets it), its
/// birth time is the walk's.
struct ScannedFile {
    std::optional<CompanionStat> sidecar; ///< its .xmp sidecar, the file `xmp::sidecar_path` names
    std::optional<CompanionStat> dop;     ///< its .dop sidecar
    std::string path;                     ///< root as given, then "/"-joined entry names
    std::string rel_dir;                  ///< folder below the root, "/"-joined; "" in the root
    FileStat stat;
    std::uint64_t listed_ino = 0; ///< the identity read with the facts; 0 when not read
    /// The real path of the folder where its file system begins (shared by the files of one
    /// file system); null when it could not be told.
    std::shared_ptr<const std::string> mount_top;
};

/// A place the walk failed to read.
struct UnreadablePath {
    std::string path;
    std::string error;
    /// The operating system's error (generic category); absent for a loop or a bad name.
    std::optional<std::error_code> kind;
    bool is_root = false;
};

/// What a walk found, every list in walk order.
struct WalkOutcome {
    std::vector<ScannedFile> files;
    std::vector<UnreadablePath> unreadable;
    /// The folders it did not enter because no photo of the source lies there: trash folders
    /// and the folders it was told never to walk (root as given, then "/"-joined names).
    std::vector<std::string> passed_over;

    /// The first unreadable entry that is the root itself; nothing when the root was read.
    const UnreadablePath* root_error() const;
};

/// Called after every 500th entry with (entries seen, photos found so far).
using WalkProgress = std::function<void(std::uint64_t entries, std::uint64_t photos)>;

/// The error text of a name that is not valid UTF-8 (such a name is never turned into a path).
inline constexpr std::string_view invalid_name_error = "name is not valid UTF-8";

/// Walks `root` depth first in listing order, skipping excluded folders (relative texts as
/// stored) and never following links inside the tree (a root that is a link is followed).
/// Unreadable folders, link loops (a folder already on the current descent, as a bind mount of
/// an ancestor) and names that are not valid UTF-8 become `unreadable` entries; the walk goes on.
/// Trash folders below the root (`is_trash_folder_name`) are never entered.
WalkOutcome walk_source_checked(const std::filesystem::path& root,
                                const std::vector<std::string>& excluded,
                                const WalkProgress& progress = {});

/// The same walk, never entering the folders of `never_walked` either wherever they lie below
/// the root: each is known by its identity, so a folder of the same name elsewhere is walked;
/// one that does not exist changes nothing.
WalkOutcome walk_source_checked(const std::filesystem::path& root,
                                const std::vector<std::string>& excluded,
                                const std::vector<std::filesystem::path>& never_walked,
                                const WalkProgress& progress = {});

/// Whether a folder of this name is a trash folder: ".Trash" (the trash of a disk's users),
/// ".Trash-" followed by digits (one user's trash on a disk) or ".Trashes", letter case counting;
/// or "$RECYCLE.BIN", "#recycle" or "@Recycle", ASCII letters compared without case.
bool is_trash_folder_name(std::string_view name);

/// True when a folder of `rel_dir` ("/"-joined, as `rel_dir_of` gives it) is a trash folder.
bool in_trash_folder(std::string_view rel_dir);

/// The file's folder relative to `root`, components joined with "/"; "" when the file lies
/// directly in the root or outside it.
std::string rel_dir_of(const std::filesystem::path& root, const std::filesystem::path& path);

/// True when `rel_dir` is one of the excluded folders or lies below one ("/" trimmed from both
/// ends of everything; byte comparison; empty entries exclude nothing).
bool is_excluded_dir(std::string_view rel_dir, const std::vector<std::string>& excluded);

/// The stored form of a folder text sent by the page: split at "/" and "\", "." and empty parts
/// dropped, joined with "/"; nothing when no part is left or a part is "..".
std::optional<std::string> normalize_excluded_dir(std::string_view text);

namespace testing {
/// Runs `hook` with a file's path after it was listed and before its facts are read (on the
/// walking thread only); an empty hook removes it. Lets tests remove a file in between.
void set_before_stat_hook(std::function<void(const std::string& path)> hook);
} // namespace testing

} // namespace source_scan

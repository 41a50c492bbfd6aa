// What a file manager put in the trash: each trashed file "files/<name>" has a record
// "info/<name>.trashinfo" whose "Path=" line names where it lay. A photo of the source still
// found there was deleted by hand, not lost with its disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace source_scan {

/// The longest trash record read: a fully escaped path of 4,096 bytes fits.
inline constexpr std::size_t trash_record_most = 16 * 1024;

/// Where trashed files were deleted from (walk paths) -> the items of the records naming that
/// place: "files/<name>" of the record's trash (full paths), whether there or not, one a record.
using TrashItems = std::unordered_map<std::string, std::vector<std::string>>;

/// Where the files of some trash folders were deleted from.
struct TrashOrigins {
    TrashItems items;
    /// Records never read: not a regular file (a link, a FIFO, a device) or longer than
    /// `trash_record_most`.
    std::size_t skipped = 0;
    std::string first_skipped; ///< the path of the first of them
};

/// The trashes a file manager uses for the files of a source's folders.
struct FileManagerTrashes {
    std::filesystem::path root;       ///< the source's root as given (its photos' paths begin so)
    std::vector<std::string> folders; ///< folders that lost photos (full paths)
    std::filesystem::path home_trash; ///< the home trash, whose records give full paths
    unsigned uid = 0;                 ///< the user whose trash folders of a disk are read
};

/// The places the files in the trash folders of `passed_over` (paths as the walk gave them)
/// were deleted from, as walk paths, each with the items its records name. A trash folder is one that holds "info", or ".Trash" with a
/// folder per user that does; a relative "Path=" is taken from the trash's parent folder (the
/// top of its disk), an absolute one as it is. Unreadable records and folders give nothing.
/// Also read, the trashes of `more`: the home trash, and for each folder (a folder
/// that is gone stands for its nearest parent that is there) those at the top folder of its file
/// system, "$top/.Trash/<uid>" when "$top/.Trash" is a sticky folder and not a link, and
/// "$top/.Trash-<uid>", whose relative paths are taken from the top. Origins below the root's
/// real path are also given below the root as given. Each trash is read once.
TrashOrigins trashed_origins(const std::vector<std::string>& passed_over,
                             const FileManagerTrashes& more = {});

/// The "Path=" value of a trash record's text, percent-escapes decoded; empty when it has none.
std::string trash_record_path(std::string_view record);

} // namespace source_scan

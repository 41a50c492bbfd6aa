// What a file manager put in the trash folders that a walk passed over: each trashed file has a
// record "info/<name>.trashinfo" whose "Path=" line names where it lay. A photo of the source
// found there was deleted by hand, not lost with its disk.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace source_scan {

/// The places the files in the trash folders of `passed_over` (paths as the walk gave them)
/// were deleted from, as walk paths. A trash folder is one that holds "info", or ".Trash" with a
/// folder per user that does; a relative "Path=" is taken from the trash's parent folder (the
/// top of its disk), an absolute one as it is. Unreadable records and folders give nothing.
std::unordered_set<std::string> trashed_origins(const std::vector<std::string>& passed_over);

/// The "Path=" value of a trash record's text, percent-escapes decoded; empty when it has none.
std::string trash_record_path(std::string_view record);

} // namespace source_scan

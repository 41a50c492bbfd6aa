// Whether a trash record still stands for a photo: a record outlives its item when the trash is
// emptied or the item restored by hand, and a folder's old record may name a new folder of
// that name, so only the item's own file tells that the photo went there.
#pragma once

#include "core/source_scan/known_index.hpp"
#include "core/source_scan/trash_info.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace source_scan {

/// Whether the trash item `item` (a full path, "<trash>/files/<name>") holds a regular file of
/// `size` bytes last written at `mtime` (whole seconds) at `below` under it ("": the item
/// itself), no link followed at the item or at a folder under it. False when anything on the
/// way is missing, a link, unreadable or of other facts.
bool trash_item_holds(const std::string& item, std::string_view below, std::uint64_t size,
                      std::int64_t mtime);

/// Whether a record in `trashed` names `photo`'s path or a folder above it and its item still
/// holds the photo's file with its stored size and time; each record of a place gets its turn.
bool in_trash_now(const KnownFile& photo, const TrashItems& trashed);

} // namespace source_scan

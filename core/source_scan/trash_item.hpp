// Whether a trash record still stands for a photo: a record outlives its item when the trash is
// emptied or the item restored by hand, and a folder's old record may name a new folder of
// that name, so only the item's own file tells that the photo went there.
#pragma once

#include "core/source_scan/known_index.hpp"
#include "core/source_scan/trash_info.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace source_scan {

/// What the looks of one plan found of the trash items, so that an item not there, or not a
/// folder, is looked at once however many photos its records are asked for.
struct TrashItemLooks {
    enum class Kind { unknown, absent, not_folder };
    std::unordered_map<std::string, Kind> kinds; ///< by item, those whose answer is known
    std::size_t looked = 0;                      ///< the looks at items in their trash
};

/// Whether a record in `trashed` names `photo`'s path or a folder above it and its item still
/// holds the photo's file with its stored size and time; each record of a place gets its turn.
bool in_trash_now(const KnownFile& photo, const TrashItems& trashed, TrashItemLooks& looks);

} // namespace source_scan

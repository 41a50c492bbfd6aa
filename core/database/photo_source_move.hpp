// A folder photo that left one folder source for another: the rows that name its source besides
// its identifier go with it, so that removing the old source leaves them alone.
#pragma once

#include "core/common/result.hpp"
#include "core/database/retired_photos.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace db {
class Transaction;
struct Param;
} // namespace db

namespace database {

/// Inside the caller's transaction: the pending keyword writes, keyword marks, skip and stem
/// records and owed thumbnails of the photos `lr_ids` name `catalog` from now on.
Result<void> move_rows_to_source(db::Transaction& tx, std::span<const db::Param> lr_ids,
                                 std::string_view catalog);

/// The stored photo `file.lr_id` of the folder source `from`, whose file is gone, is the file
/// now found in `to` (which may be `from`): its row takes the file's facts and the source `to`,
/// with the rows that name its source, in one transaction. Gives its image id; nothing when it
/// is no longer a photo of `from`, or, with `at_path`, no longer stored at that path.
Result<std::optional<std::int64_t>>
move_gone_photo(db::Connection& conn, std::string_view from, std::string_view to,
                const ReturnedFile& file, std::optional<std::string_view> at_path = std::nullopt);

} // namespace database

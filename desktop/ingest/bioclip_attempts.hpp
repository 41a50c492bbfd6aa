// The attempt budget of boxes waiting for species candidates: a photo whose thumbnail cannot be
// read or decoded costs each of its waiting boxes one attempt, and so does a classification that
// leaves a box without candidates, so the backlog gives up on them.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace server {

/// Adds one to `bioclip_attempts` of the photo's boxes that are not manual, have no candidates
/// (NULL, '' or '[]') and are held back by no gate. One statement on `conn` (no lock, no
/// transaction of its own); its failure is returned (callers outside a transaction may ignore
/// it; inside one it has aborted the transaction). A photo that does not exist changes nothing.
Result<void> bump_bioclip_attempts_for_image(db::Connection& conn, std::string_view lr_id);

/// Adds one to `bioclip_attempts` of the listed boxes that still have no candidates (NULL, '' or
/// '[]'), in one statement on `conn` (no lock, no transaction of its own); its failure is
/// returned. Ids of boxes that are gone change nothing.
Result<void> bump_bioclip_attempts_for_boxes(db::Connection& conn,
                                             std::span<const std::int64_t> ids);

} // namespace server

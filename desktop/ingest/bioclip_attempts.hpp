// The attempt budget of boxes waiting for species candidates: a photo whose thumbnail cannot be
// read or decoded costs each of its waiting boxes one attempt, so the backlog gives up on it.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <string_view>

namespace server {

/// Adds one to `bioclip_attempts` of the photo's boxes that are not manual, have no candidates
/// (NULL, '' or '[]') and are held back by no gate. One statement on `conn` (no lock, no
/// transaction of its own); its failure is returned (callers outside a transaction may ignore
/// it; inside one it has aborted the transaction). A photo that does not exist changes nothing.
Result<void> bump_bioclip_attempts_for_image(db::Connection& conn, std::string_view lr_id);

} // namespace server

// GET /image-ids?catalog=NAME -> {"count", "ids": [lr_id], "sigs": {lr_id: develop_sig}}: every
// photo id known to the database (of one catalog when named) with its stored develop signature.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/request.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// The two statements: the ids, then the ids with their signature; with `by_catalog` each has
/// one "?" for the catalog name.
std::array<std::string_view, 2> image_ids_statements(bool by_catalog);

/// The compact JSON text of {"count", "ids", "sigs"} of every photo (of `catalog` when given),
/// "sigs" holding the photos whose signature is not NULL, its keys in byte order. A statement
/// that cannot run leaves its part empty, an unreadable row is skipped; nothing when a text is
/// not valid UTF-8.
std::optional<std::string> image_ids_text(db::Connection& conn, const std::optional<std::string>& catalog);

/// The route: an absent or empty "catalog" means every catalog. Runs on a main read-pool
/// connection without a read permit; 500 {"error": text} when the work throws, 400 for a query
/// string that cannot be read, 503 without the application state.
Result<Response> handle_image_ids(ServerState& state, const Request& request);

} // namespace server

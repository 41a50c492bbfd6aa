// The file sync rows an edit writes with its commit: a crash between the commit and the photo's
// file writes leaves the photo in the backlog, and the edit takes its own row back once the
// writes succeeded.
#pragma once

#include "core/db/transaction.hpp"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// Whether the photo's keyword and metadata writes go into its own file or sidecar.
bool writes_photo_files(const ServerState& state, std::string_view lr_id);

/// Gives each photo of `lr_ids` without a file sync row one, through `tx` when given (else
/// straight on `conn`); returns the photos given one. A row a photo already had stays the
/// backlog's and is not returned. Nothing when a statement failed.
std::optional<std::set<std::string>>
add_file_sync_rows(db::Connection& conn, const std::set<std::string>& lr_ids, db::Transaction* tx);

} // namespace server

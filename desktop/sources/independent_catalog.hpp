// The pseudo catalog that holds loose files.
#pragma once

namespace server {

class ServerState;

/// Creates the "__independent_files__" catalogs row (kind "independent", empty path) unless it
/// exists, under the writer. Errors are ignored.
void ensure_independent_catalog(const ServerState& state);

} // namespace server

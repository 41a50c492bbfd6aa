// Photos skipped as rejected by the "<stem>.xmp" they read, remembered as the stem's owner so
// that a photo of the same stem that comes later neither takes nor lifts their reject.
#pragma once

#include <string_view>

namespace server {

class ServerState;

/// Records `path` as the owner of its stem's sidecar (kept until it is ingested or its file
/// is gone; the skip records a scan clears do not hold it). Best effort.
void remember_stem_reject(const ServerState& state, std::string_view catalog,
                          std::string_view lr_id, std::string_view path);

/// Drops the record of `path`, once the photo is stored. Best effort.
void forget_stem_reject(const ServerState& state, std::string_view path);

/// Drops the catalog's records whose file is no longer a regular file. Best effort.
void forget_gone_stem_rejects(const ServerState& state, std::string_view catalog);

} // namespace server

// The library's side of sidecar ownership: which stored photos of a shared stem read
// "<stem>.xmp".
#pragma once

#include "core/xmp/sidecar_owner.hpp"

#include <memory>

namespace server {

struct AppState;

/// Reads the stored owners among the paths from the program's database, and the photos kept
/// as owners for being rejected by their stem's sidecar; gives nothing once the program state
/// is gone, a failure when the read fails.
xmp::HeldStemLookup held_stem_lookup(std::weak_ptr<AppState> app);

} // namespace server

// The library's side of sidecar ownership: which stored photos of a shared stem read
// "<stem>.xmp".
#pragma once

#include "core/xmp/sidecar_owner.hpp"

#include <memory>

namespace server {

struct AppState;

/// Reads the stored photos among the paths from the program's database; gives nothing once
/// the program state is gone or when the read fails (no photo then owns by the library's word).
xmp::HeldStemLookup held_stem_lookup(std::weak_ptr<AppState> app);

} // namespace server

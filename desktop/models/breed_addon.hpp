// The dog-breed add-on inside the running species engine: naming the dogs of one photo from its
// thumbnail, and the backfill that names every photo still waiting for a breed.
#pragma once

#include "desktop/server/server_state.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace bioclip {
class BioclipEngine;
} // namespace bioclip

namespace server {

/// Names the dog detections of the photo that have no breed yet, from its thumbnail (found from
/// `lr_id` and the stored `thumbnail_path`), and writes them in one transaction. Returns the
/// number named; 0 on any failure (unreadable thumbnail, failed query, failed write: the rows
/// then stay NULL for the next pass).
std::size_t name_breeds_for_image(const ServerState& state, const bioclip::BioclipEngine& engine,
                                  std::string_view lr_id,
                                  std::optional<std::string_view> thumbnail_path);

/// Starts the breed backfill on its own thread unless one runs; returns at once. The running
/// flag is cleared however the backfill ends, also when its thread cannot start.
void spawn_breed_backfill(const ServerState& state);

/// Whether the loaded species engine has a breed classifier; false without an engine.
bool breed_module_loaded(const ServerState& state);

} // namespace server

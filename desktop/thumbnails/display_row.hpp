// What the display builders know of a photo from its database row: its file, its Lightroom
// preview and orientation, its catalog's path and, for a PhotoLab frame, the rendering's
// signature.
#pragma once

#include "core/common/result.hpp"
#include "desktop/thumbnails/display_build.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The photo's display sources (its catalog's path left absent when empty) and the PhotoLab
/// preview signature, read only when the analysed frame is a PhotoLab rendering.
struct DisplayRow {
    DisplaySources sources;
    std::optional<std::string> dxo_sig;
};

/// The row of `lr_id`; nothing when no photo has that id. Fails with the database's error.
Result<std::optional<DisplayRow>> read_display_row(db::Connection& conn, std::string_view lr_id);

} // namespace server

// What the analysis stored for the photos of one source, gathered as test-bench observations:
// the photo's shooting data and last skip, and its visible boxes with their classification and
// focus values.
#pragma once

#include "core/testbench/testbench.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The bench key of a photo: its folder within the source and its file name ("birds/a.jpg", or
/// "a.jpg" at the source's top), so a reference outlives a re-import; the photo id when the photo
/// has no stored path.
std::string testbench_photo_key(std::optional<std::string_view> lr_path,
                                std::optional<std::string_view> rel_dir, std::string_view lr_id);

/// The observations of every photo of `source`, by photo id. Boxes are the detections the
/// identification view shows at the detection floor `floor`, in stored order; a value the store
/// does not hold is left out of the maps. Fails with the database's error.
Result<std::vector<testbench::ObservedPhoto>> observe_source(db::Connection& conn,
                                                             std::string_view source, float floor);

} // namespace server

// Whether a catalog kind, photo or detection belongs to a Lightroom Classic catalog, photo ids
// read from detections, catalogs and request bodies, the file-safe id and the stale-batch rule.
#pragma once

#include "core/lrcat/safe_lr_id.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace db {
class Connection;
}

namespace server {

class ServerState;

/// The photo key as a file-name-safe text (letters, digits and '-' kept, all else '_').
using lrcat::safe_lr_id;

/// False exactly for "apple", "folder", "havrel", "google", "lrcloud" and "independent".
bool is_lightroom_kind(std::string_view kind);
/// Whether the photo's catalog is a Lightroom Classic one (no catalogs row counts as one);
/// false when the query fails or the photo does not exist.
bool image_is_lightroom(db::Connection& conn, std::int64_t image_id);
/// `image_is_lightroom` of the detection's photo; false when there is none.
bool detection_is_lightroom(db::Connection& conn, std::int64_t detection_id);
/// The lr_id of the detection's photo, from a read-pool connection; nothing on any failure.
std::optional<std::string> detection_lr_id(const ServerState& state, std::int64_t detection_id);
/// The lr_id values stored for the catalog, under the writer lock (never call it while holding
/// it); empty on failure.
std::unordered_set<std::string> known_lr_ids(const ServerState& state, std::string_view catalog);
/// The "lr_ids" array of a request body: texts trimmed, empty ones and repeats dropped, in
/// order; anything else gives an empty list.
std::vector<std::string> rerun_lr_ids(const nlohmann::json& body);
/// Whether a plug-in batch counts as abandoned: started (start > 0) and silent for more than
/// 180 s since the latest of start, progress and activity.
bool lr_batch_is_stale(std::uint64_t start, std::uint64_t progress, std::uint64_t activity,
                       std::uint64_t now);

} // namespace server

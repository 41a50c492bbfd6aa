// A photo a folder scan kept aside whose file is back: its rows come back under its identifier
// (boxes, species, validations and place with them), its thumbnail is made again and the
// change is journaled so that every reader of the journal sees it again.
#pragma once

#include "core/database/retired_photos.hpp"
#include "core/source_scan/plan.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;
struct AcquiredFrame;

/// Brings the files' kept-aside photos back under `removal_gate` and the writer, journals
/// "analysis_done" for each; gives the identifiers that came back (empty on a failure, which is
/// logged).
std::vector<std::string> bring_back_retired(const ServerState& state, std::string_view catalog,
                                            std::span<const database::ReturnedFile> files);

/// Makes the photo's thumbnail again from its file; false when it could not be read or decoded.
bool rebuild_thumb_from_file(const ServerState& state, std::string_view lr_id,
                             const std::filesystem::path& path);

/// The ingest's look-up by content: when `digest` is the one of a photo of `catalog` kept aside,
/// that photo comes back at the item's file, its thumbnail made from `frame`, and true is given;
/// nothing is written otherwise.
bool ingest_returning_by_digest(const ServerState& state, std::string_view catalog,
                                const source_scan::IngestItem& item, const std::string& digest,
                                const AcquiredFrame& frame);

} // namespace server

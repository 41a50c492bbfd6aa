// Ingest of one photo file of a folder scan or an independent import.
#pragma once

#include "core/ingest_breaker/ingest_breaker.hpp"
#include "core/source/source_kind.hpp"
#include "core/source_scan/plan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;
struct PhotosElsewhere;

/// Checks the photo is not another source's, honours a reject mark, reads the file under the
/// run's `breaker`, reads metadata and cull signals, takes a PhotoLab rendering or decodes the
/// file, and hands the frame to `ingest_frame`. `kind` ("folder" or "independent") goes into
/// skip records. Never fails: the outcome says whether the photo was passed over and whether the
/// file was read but does not decode (the caller may then try its companion).
struct IngestOutcome {
    std::optional<std::string> skipped; ///< the skip reason ("too_small", "read_error", ...)
    bool undecodable = false;           ///< read but not decodable (also a skip)
};
/// `elsewhere`, for a folder scan: the other folder sources' photos a new file may be;
/// `source_row`: the photo is stored only while its source has its `catalogs` row of that kind.
IngestOutcome ingest_one(const ServerState& state, std::string_view catalog, std::int64_t session_id,
                const source_scan::IngestItem& item, std::string_view kind,
                ingest_breaker::IngestBreaker& breaker,
                const PhotosElsewhere* elsewhere = nullptr,
                std::optional<source::SourceKind> source_row = std::nullopt);

} // namespace server

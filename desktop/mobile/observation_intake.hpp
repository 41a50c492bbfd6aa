// POST "/v1/mobile/observations" (multipart: image, observation; 64 MiB): a phone observation
// is kept as a loose photo in the day's phone session, ingested with the phone's boxes, and its
// decisions are applied to those boxes. Answers the observation document; 400 bad_multipart /
// bad_observation / image_required, 413 bad_multipart, 415 heic_unsupported /
// unsupported_image, 409 observation_conflict, 500 store_failed / apply_failed / internal.
#pragma once

#include "core/source_scan/plan.hpp"
#include "desktop/server/request.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace server {

/// Boxes at least this close (intersection over union) take a zone.
inline constexpr float MATCH_IOU = 0.5f;

/// Ingests the kept photo into the independent files under the day's 'mobile' session (an
/// empty session is removed again); true when the photo is in the library afterwards.
bool ingest_observation(const ServerState& state, const source_scan::IngestItem& item);

/// Applies the stored zones to the photo's boxes, as decisions of `device_id`; the failing
/// step's text otherwise.
std::expected<void, std::string> apply_observation(const ServerState& state, std::string_view id,
                                                   std::string_view device_id);

Result<Response> post_observation(ServerState& state, const Request& request);

} // namespace server

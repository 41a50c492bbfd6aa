// GET "/taxonomy/overview" -> 200 TaxonomyOverview (the statistics of the installed taxonomy,
//   cached per taxonomy build in "taxonomy-overview/<key>.json" under the application-support
//   folder); 503 {"error": "taxonomy not loaded"}; 500 {"error": text} when the computation
//   fails.
// GET "/species-catalog-size" -> 200 {detector group: species count}, kept in memory once it is
//   not empty; {} without a taxonomy or when the query fails.
#pragma once

#include "desktop/server/request.hpp"

#include <string>
#include <string_view>

namespace server {

/// The overview from its cache file, else computed (one computation at a time, on a private
/// taxonomy handle so that the shared one stays free) and cached. Errors as in the file comment;
/// a cache file that cannot be read, parsed or written never fails the request.
Result<Response> handle_taxonomy_overview(ServerState& state, const Request& request);
/// The classifier catalogue's species per detector group. Never an error status.
Result<Response> handle_species_catalog_size(ServerState& state, const Request& request);

/// The cache file name of an overview key: every character other than ASCII letters, digits,
/// "-" and "." becomes one "_", then ".json". Never fails.
std::string overview_cache_name(std::string_view key);

} // namespace server

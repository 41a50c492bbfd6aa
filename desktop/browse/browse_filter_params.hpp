// The browse filter of a photo-browse request (GET or POST "/browse-shots", the trip track):
// the request's keys and the card scope of the same keys, with the detector floor.
#pragma once

#include "core/collections/browse_filter.hpp"

#include <map>
#include <string>

namespace server {

/// The filter of `params` (keys compared exactly) with `min_conf` as its detector floor. Never
/// fails: a value that is missing or does not parse leaves its field unset or at its default
/// (`identified` true, `animals` With, `order` Newest, the default groups).
collections::BrowseFilter build_browse_filter(const std::map<std::string, std::string>& params,
                                              float min_conf);

} // namespace server

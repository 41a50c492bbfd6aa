// The refresh of photos' geographic verdicts after their place or date changed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// Trip placement, geo-ranked candidates and place context of the listed photos; sends
/// "wrenlo://geo-verdicts" when the geographic pass changed some. Returns the pass's count,
/// nothing when the pass did not run.
std::optional<std::uint64_t> refresh_geo_verdicts_for_photos(const ServerState& state,
                                                             std::span<const std::string> lr_ids);
/// The same for one photo.
std::optional<std::uint64_t> refresh_geo_verdicts_for_photo(const ServerState& state,
                                                            std::string_view lr_id);

} // namespace server

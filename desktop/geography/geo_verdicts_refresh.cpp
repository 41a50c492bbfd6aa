// The refresh of photos' geographic verdicts after their place or date changed: trips, the
// geographic ranking of their candidates and their place context.
#include "desktop/geography/geo_verdicts_refresh.hpp"

#include "core/trips/placement.hpp"
#include "desktop/geography/geo_context.hpp"
#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/geography/trips_apply.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/server/ui_events.hpp"

#include <limits>
#include <vector>

namespace server {

std::optional<std::uint64_t> refresh_geo_verdicts_for_photos(const ServerState& state,
                                                             std::span<const std::string> lr_ids) {
    std::vector<std::string> photos(lr_ids.begin(), lr_ids.end());
    apply_trips(state, ::trips::ApplyPhotos{photos});
    auto pass = geo_prior_pass_for(state, std::numeric_limits<std::uint64_t>::max(), photos);
    if (pass && pass->updated != 0) state.send_ui(GeoVerdicts{pass->lr_ids});
    refresh_context_for_photos(state, photos);
    if (!pass) return std::nullopt;
    return pass->updated;
}

std::optional<std::uint64_t> refresh_geo_verdicts_for_photo(const ServerState& state,
                                                            std::string_view lr_id) {
    const std::string one[] = {std::string(lr_id)};
    return refresh_geo_verdicts_for_photos(state, one);
}

} // namespace server

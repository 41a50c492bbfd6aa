// The "write_location" action of a hand-set photo place.
#include "desktop/metadata/lr_location_action.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/metadata/location_facts.hpp"
#include "desktop/lightroom/pending_action.hpp"

namespace server {

// Turns a photo's stored place into an action in three steps: the settings switch, the row read
// under the writer, and `lightroom_location`, which decides what may go out. A stop at any step
// gives nothing.
std::optional<PendingAction> lr_location_action(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    if (!app->settings.with([](const ServerSettings& s) { return s.auto_write_location; }))
        return std::nullopt;
    metadata_sync::LocationFacts facts;
    {
        auto guard = app->db.writer.lock();
        facts = location_facts_on(guard.conn(), lr_id);
    }
    const metadata_sync::LrLocation place = metadata_sync::lightroom_location(facts);
    // One part is enough: a country without a point still makes an action.
    if (!place.gps && !place.country && !place.country_code) return std::nullopt;
    PendingAction::WriteLocation action;
    action.lr_id = std::string(lr_id);
    action.country = place.country;
    action.iso_country_code = place.country_code;
    // Otherwise both coordinates stay unset, never just one.
    if (place.gps) {
        action.gps_lat = place.lat;
        action.gps_lon = place.lon;
    }
    return PendingAction(std::move(action));
}

} // namespace server

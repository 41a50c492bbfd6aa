// Model slot checks.
#include "desktop/server/model_slots.hpp"

#include "desktop/server/app_state.hpp"

namespace server {

bool detector_available(const ServerState& state) {
    const AppState* app = state.app();
    return app != nullptr && app->detector.get() != nullptr;
}

bool species_id_available(const ServerState& state) {
    const AppState* app = state.app();
    return app != nullptr && app->encoder.get() != nullptr;
}

} // namespace server

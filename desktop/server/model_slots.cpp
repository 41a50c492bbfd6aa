// Model slot checks.
#include "desktop/server/model_slots.hpp"

#include "core/bioclip/engine.hpp"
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

void fill_species_numbers(AppState& app, const bioclip::BioclipEngine* engine) {
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    if (engine != nullptr)
        for (auto& [binomial, number] : engine->dex_numbers()) numbers.emplace(binomial, number);
    app.species_numbers.set(std::move(numbers));
}

} // namespace server

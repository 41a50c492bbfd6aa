// Model slot checks.
#include "desktop/models/model_slots.hpp"

#include "core/bioclip/engine.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/hang_breaker.hpp"

namespace server {

// Answers from the state's slots whether analysis can use its models, and publishes the species
// numbers that go with an encoder. Both checks look at the slots afresh on each call, so an answer
// holds only for that moment.
bool detector_available(const ServerState& state) {
    const AppState* app = state.app();
    return app != nullptr && app->detector.get() != nullptr;
}

bool species_id_available(const ServerState& state) {
    const AppState* app = state.app();
    if (app == nullptr) return false;
    if (!app->settings.with([](const ServerSettings& s) { return s.bioclip_enabled; }))
        return false;
    // An open breaker still counts while the CPU reload that will close it runs.
    if (bioclip_hang_breaker_open() && !CLASSIFY_RECOVERING.load()) return false;
    return app->encoder.get() != nullptr;
}

// The table is built completely before `set` replaces the old one, so numbers of a previous engine
// never mix with the new ones.
void fill_species_numbers(AppState& app, const bioclip::BioclipEngine* engine) {
    std::map<std::string, std::uint32_t, std::less<>> numbers;
    if (engine != nullptr)
        for (auto& [binomial, number] : engine->dex_numbers()) numbers.emplace(binomial, number);
    app.species_numbers.set(std::move(numbers));
}

} // namespace server

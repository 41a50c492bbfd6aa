// Whether the models that analysis needs are loaded, read from their slots in the state.
#pragma once

#include "desktop/server/server_state.hpp"

namespace bioclip {
class BioclipEngine;
} // namespace bioclip

namespace server {

struct AppState;

/// True when the object detector is loaded (its slot holds a model). Never fails; a state
/// without its application members has none.
bool detector_available(const ServerState& state);

/// True when species identification can run now: the "bioclip_enabled" setting is on, the hang
/// breaker is closed (or its CPU reload is under way) and the species encoder is loaded. Never
/// fails.
bool species_id_available(const ServerState& state);

/// Replaces the species-number table with the catalogue numbers of `engine` (empty for null).
/// Called wherever a species encoder is put into `AppState::encoder`. Never fails.
void fill_species_numbers(AppState& app, const bioclip::BioclipEngine* engine);

} // namespace server

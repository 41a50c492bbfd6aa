// The rarity scale of the Red List categories, stored per detection and read by the share score.
#pragma once

#include <string_view>

namespace share {

/// The rarity (0.0 to 1.0) of a Red List category code: NE and DD 0.0, LC 0.1, NT 0.3, VU 0.5,
/// EN 0.7, CR 0.9, EW and EX 1.0. White space around the code and the case of its letters do
/// not matter; any other text gives 0.0. Never fails.
float iucn_rarity_score(std::string_view code);

} // namespace share

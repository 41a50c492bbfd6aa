// Offline relief terrain: tile packs and outlines live here as they are built.
#include "terrain/terrain.hpp"

namespace terrain {

std::string_view component_name() { return "terrain"; }

} // namespace terrain

// Offline relief terrain library (tile packs, outlines, relief preferences).
#pragma once
#include <string_view>

namespace terrain {

/// Name of this component, for start-up logging. Never fails.
std::string_view component_name();

} // namespace terrain

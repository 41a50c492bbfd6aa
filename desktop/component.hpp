// Desktop component: start-up, the local server, Lightroom and cloud links, the shell layer.
#pragma once
#include <string_view>

namespace desktop {

/// Name of this component, for start-up logging. Never fails.
std::string_view component_name();

} // namespace desktop

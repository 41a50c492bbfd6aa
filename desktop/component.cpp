// Desktop component identity; start-up, the local server and the shell layer live beside it.
#include "desktop/component.hpp"

namespace desktop {

std::string_view component_name() { return "desktop"; }

} // namespace desktop

// The text-size factor: the desktop's setting held to the range the page lays out for.
#include "desktop/shell/text_scale.hpp"

#include "desktop/platform/desktop_services.hpp"

#include <algorithm>
#include <cmath>

namespace text_scale {

double windows_percent_factor(std::optional<std::uint32_t> percent) {
    if (!percent || *percent == 0) return 1.0;
    return factor_of(static_cast<double>(*percent) / 100.0);
}

double factor_of(std::optional<double> scaling) {
    if (!scaling || !std::isfinite(*scaling)) return 1.0;
    return std::clamp(*scaling, MIN_FACTOR, MAX_FACTOR);
}

double system_text_scale(platform::DesktopServices& desktop) {
    return factor_of(desktop.text_scaling_factor());
}

} // namespace text_scale

// Formatting of exposure numbers; rounding is half away from zero throughout.
#include "core/image_source/exposure_format.hpp"

#include <cmath>

#include <fmt/core.h>

namespace image_source {

// From one second on, a value within 0.05 of a whole number loses its fraction, so 1.97 gives "2
// s" and 1.3 gives "1.3 s". Shorter times print the rounded reciprocal: 0.004 gives "1/250 s".
std::string format_shutter_seconds(double t) {
    if (t >= 1) {
        const double r = std::round(t);
        if (std::fabs(t - r) < 0.05) return fmt::format("{:.0f} s", r);
        return fmt::format("{:.1f} s", t);
    }
    return fmt::format("1/{:.0f} s", std::round(1 / t));
}

std::string format_aperture_fnumber(double n) {
    // The limit is 9.95 because one decimal would round up to "10.0" from there; 9.96 goes below
    // and becomes "f/10".
    if (n < 9.95) return fmt::format("f/{:.1f}", n);
    return fmt::format("f/{:.0f}", std::round(n));
}

std::string format_focal_mm(double x) {
    const double r = std::round(x);
    if (std::fabs(x - r) < 0.05) return fmt::format("{:.0f} mm", r);
    return fmt::format("{:.1f} mm", x);
}

std::optional<double> normalize_focal_mm(double x) {
    if (!std::isfinite(x) || x <= 0 || x >= 100000) return std::nullopt;
    const double r = std::round(10 * x) / 10;
    // Small positive input can round away: 0.04 becomes 0 and is rejected here.
    if (r == 0) return std::nullopt;
    return r;
}

} // namespace image_source

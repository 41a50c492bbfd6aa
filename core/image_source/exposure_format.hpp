// Text forms of numeric exposure values (seconds, f-numbers, millimetres) and the focal-length
// rounding shared by every source of camera metadata.
#pragma once

#include <optional>
#include <string>

namespace image_source {

/// "1/250 s" below one second, "2 s" or "1.3 s" from one second on (callers pass t > 0).
std::string format_shutter_seconds(double seconds);

/// "f/2.8" or "f/4.0" below 9.95, "f/10", "f/11" from 9.95 on.
std::string format_aperture_fnumber(double fnumber);

/// "400 mm" when within 0.05 of a whole number, else "5.6 mm".
std::string format_focal_mm(double mm);

/// Focal length rounded to 0.1 mm; nothing unless finite, above 0 and below 100,000, or when it
/// rounds to 0.
std::optional<double> normalize_focal_mm(double mm);

} // namespace image_source

// Canonical text forms of exposure values and the focal-length reading, so that apertures,
// shutter speeds and focal lengths from any source are stored and compared the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace image_source {

/// Canonical shutter-speed text: "1/250 s", "1/2.5 s", "2 s", "1.3 s". A unit after the number
/// ("sec.", "s", a seconds mark) is ignored. Never fails: a text that gives no positive time is
/// returned trimmed of white space and otherwise unchanged ("Auto" stays "Auto").
std::string canonical_shutter(std::string_view text);

/// Canonical aperture text: "f/2.8", "f/4.0" below 9.95, "f/11" from 9.95 on; a leading "f",
/// "F", "/" or "ƒ" is skipped and a ratio such as 28/10 is read. Never fails: a text that is no
/// positive number or ratio is returned trimmed of white space and otherwise unchanged.
std::string canonical_aperture(std::string_view text);

/// The canonical text of a stored exposure field: "shutter_speed" and "aperture" go through the
/// two functions above; any other field has no canonical form (nullopt).
std::optional<std::string> canonical_exposure_text(std::string_view field, std::string_view text);

/// Focal length in millimetres, rounded to 0.1, from the first number in the text ("24-70mm"
/// gives 24, "f=50,0 mm" gives 50). nullopt when the text has no digit or the value is not above
/// zero once rounded, or is 100,000 or more.
std::optional<double> parse_focal_mm(std::string_view text);

} // namespace image_source

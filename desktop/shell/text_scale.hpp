// The system's text-size factor, by which the page scales its text: 1.0 to 2.25.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {
class DesktopServices;
} // namespace platform

namespace text_scale {

inline constexpr double MIN_FACTOR = 1.0;
inline constexpr double MAX_FACTOR = 2.25;

/// The factor of a text-size percentage (150 gives 1.5), held to 1.0–2.25; 1.0 when absent or 0.
double windows_percent_factor(std::optional<std::uint32_t> percent);

/// A desktop's scaling factor held to 1.0–2.25; 1.0 when absent or not a finite number.
double factor_of(std::optional<double> scaling);

/// The desktop's factor (its text-scaling setting); 1.0 when it cannot be read.
double system_text_scale(platform::DesktopServices& desktop);

} // namespace text_scale

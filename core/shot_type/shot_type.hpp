// The framing class of a photo, stored as its lower-case name in the column `shot_type` of
// `images` and used as a detection-list filter.
#pragma once

#include "core/common/result.hpp"

#include <array>
#include <string_view>

namespace shot_type {

enum class ShotType { ExtremeCloseup, Closeup, Full, Large, ExtremelyLarge };

/// The five values in their order.
inline constexpr std::array<ShotType, 5> ALL = {ShotType::ExtremeCloseup, ShotType::Closeup,
                                                ShotType::Full, ShotType::Large,
                                                ShotType::ExtremelyLarge};

/// The stored name: "extreme_closeup", "closeup", "full", "large", "extremely_large".
std::string_view name(ShotType type);

/// The value whose stored name is exactly `text`. Fails with Errc::parse, "unknown shot type
/// \"{text}\", expected enum ShotType", for any other text.
Result<ShotType> parse(std::string_view text);

/// The same for the name alone (a variant name inside a larger value). Fails with Errc::parse,
/// "unknown variant \"{text}\", expected variant identifier".
Result<ShotType> parse_name(std::string_view text);

} // namespace shot_type

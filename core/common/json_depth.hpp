// The one nesting limit for JSON that comes from outside (request bodies, the shell bridge, files
// written by other programs): deeper texts are refused before any parser or walker recurses.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace common {

/// The deepest nesting of arrays and objects accepted from outside.
inline constexpr int kMaxJsonDepth = 64;

/// Whether `text` opens at most `max_depth` arrays or objects inside one another (brackets
/// inside strings, escapes included, are not counted). Says nothing of whether it is JSON.
bool json_depth_within(std::string_view text, int max_depth = kMaxJsonDepth);

/// `text` parsed without exceptions; a discarded value when it is not JSON or is nested deeper
/// than `kMaxJsonDepth`.
nlohmann::json parse_outside_json(std::string_view text);

} // namespace common

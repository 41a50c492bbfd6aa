// The one nesting limit for JSON that comes from outside (request bodies, the shell bridge, files
// written by other programs): deeper texts are refused before any parser or walker recurses.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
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

/// "syntax error at line L, column C" for a parse of `text` that stopped at its 1-based byte
/// `byte` (the parser's own position; past the end counts as the end). The parser's own text
/// names tokens of the input, so answers carry this one instead. Never fails.
std::string json_syntax_error_text(std::string_view text, std::size_t byte);

} // namespace common

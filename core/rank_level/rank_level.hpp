// Rank-level names: one capitalised word followed by "sp." names a genus or a family in place
// of a species ("Corvus sp."); such names are valid to validate but never count as species.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rank_level {

/// The capitalised word of a rank-level name: the text before the first "(", trimmed, must end
/// with "sp."; what stands before it, trimmed, must be one word without white space beginning
/// with an upper-case letter. Nothing otherwise. Never fails.
std::optional<std::string> base_name(std::string_view name);

/// Whether `base_name` gives a word. Never fails.
bool is_rank_level(std::string_view name);

/// The counting key of a rank-level name: the trimmed name when it ends with "sp." and holds a
/// blank, else the trimmed name followed by " sp.". Never fails.
std::string key_for(std::string_view name);

} // namespace rank_level

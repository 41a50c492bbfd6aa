// Place names that stand for no place ("Unnamed Road" and its translations).
#pragma once

#include <string_view>

namespace collections {

/// True when the trimmed, lower-cased text is a placeholder road or place name in one of the
/// supported languages; false for every other text.
bool is_placeholder_place(std::string_view text);

} // namespace collections

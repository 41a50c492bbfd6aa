// Small text helpers shared across modules.
#pragma once

#include <string_view>

namespace common {

/// `text` without leading and trailing ASCII white space (space, tab, LF, CR, FF, VT).
inline std::string_view trim_ascii(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace common

// Splitting the lines and fields of the built-in text tables.
#pragma once

#include <string_view>
#include <vector>

namespace geo {

/// The pieces of `text` between the occurrences of `separator`, empty pieces included (one
/// piece for a text without it). Never fails.
inline std::vector<std::string_view> split_on(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

} // namespace geo

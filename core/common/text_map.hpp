// Maps keyed by text that are looked up with a `std::string_view`, so that a row's text cell
// finds its entry without being copied into a string first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace common {

/// Hashes `std::string` and `std::string_view` alike (heterogeneous lookup).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

/// `std::unordered_map` from text, found by any text view.
template <class T> using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

} // namespace common

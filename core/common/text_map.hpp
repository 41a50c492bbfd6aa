// Maps keyed by text that are looked up with a `std::string_view`, so that a row's text cell
// finds its entry without being copied into a string first.
#pragma once

#include <cstdint>
#include <cstring>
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

/// Appends `text` with its length in front, so that the parts of a key joined from several texts
/// never run into each other.
inline void append_part(std::string& out, std::string_view text) {
    const auto n = static_cast<std::uint32_t>(text.size());
    char size[sizeof n];
    std::memcpy(size, &n, sizeof n);
    out.append(size, sizeof n);
    out.append(text);
}

} // namespace common

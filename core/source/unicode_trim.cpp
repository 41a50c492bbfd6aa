// White space per the Unicode White_Space property, decoded from UTF-8 by hand.
#include "core/source/unicode_trim.hpp"

#include <cstdint>

namespace source {

namespace {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

/// Length of the white-space character that starts at `at`, 0 when none does.
std::size_t white_space_at(std::string_view text, std::size_t at) {
    const auto b0 = std::uint8_t(text[at]);
    if (b0 < 0x80) return is_unicode_white_space(b0) ? 1 : 0;
    std::size_t len = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : 0;
    if (len == 0 || at + len > text.size()) return 0;
    char32_t c = len == 2 ? (b0 & 0x1F) : (b0 & 0x0F);
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = std::uint8_t(text[at + k]);
        if ((b & 0xC0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3F);
    }
    return is_unicode_white_space(c) ? len : 0;
}

} // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = white_space_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    while (!text.empty()) {
        // Try the last 1, 2 and 3 bytes as one white-space character.
        std::size_t cut = 0;
        for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
            if (white_space_at(text, text.size() - len) == len) {
                cut = len;
                break;
            }
        }
        if (cut == 0) break;
        text.remove_suffix(cut);
    }
    return text;
}

} // namespace source

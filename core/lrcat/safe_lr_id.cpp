// File-name-safe photo keys, shared by thumbnails and previews.
#include "core/lrcat/safe_lr_id.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace lrcat {

// Walks the text one UTF-8 character at a time and copies or replaces each, so different keys can
// give the same result: "a/b" and "a_b" both become "a_b".
std::string safe_lr_id(std::string_view lr_id) {
    std::string out;
    out.reserve(lr_id.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(lr_id.data());
    const auto length = std::int32_t(lr_id.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves `i` past the character it read, so `start` to `i` spans exactly the bytes to copy.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            out += '_';
            continue;
        }
        const auto type = u_charType(c);
        const bool keep = c == '-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                          type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
                          type == U_OTHER_NUMBER;
        if (keep)
            out.append(lr_id.substr(std::size_t(start), std::size_t(i - start)));
        else
            out += '_';
    }
    return out;
}

} // namespace lrcat

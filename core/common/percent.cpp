// Percent-encoding: one loop for every address piece and escaped file name.
#include "core/common/percent.hpp"

namespace common {

std::string percent_encoded(std::string_view text, std::string_view plain) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const bool alnum =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // A zero byte is escaped even when `plain` holds one.
        if (alnum || (c != 0 && plain.find(static_cast<char>(c)) != std::string_view::npos)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // `c` is unsigned, so both indexes stay within 0 to 15 for bytes from 0x80 too: 0xE9
            // takes HEX[14] and HEX[9], giving "%E9".
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

} // namespace common

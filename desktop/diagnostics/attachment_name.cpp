// Attachment name cleaning: the last path component, trimmed, without quotes or control
// characters, at most 120 characters.
#include "desktop/diagnostics/attachment_name.hpp"

#include <vector>

namespace server {

namespace {

// Decodes UTF-8; a byte that starts no valid sequence reads as U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        char32_t value = lead;
        // The smallest code point that needs this many bytes; a decoded value below it is an
        // overlong form. C0 AF decodes to 0x2F, under the floor of 0x80, so it is refused instead
        // of turning into a "/" after the path was already cut.
        char32_t floor = 0;
        if (lead < 0x80) {
            extra = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, value = lead & 0x1F, floor = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, value = lead & 0x0F, floor = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, value = lead & 0x07, floor = 0x10000;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool valid = true;
        for (std::size_t k = 1; valid && k <= extra; ++k) {
            if (i + k >= text.size()) {
                valid = false;
                break;
            }
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (next & 0x3F);
        }
        // A refused sequence costs one byte, not its full length, so a good character right after
        // it survives. E2 82 41 yields U+FFFD for E2, U+FFFD for the stray 82, then "A".
        if (!valid || value < floor || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(value);
        i += extra + 1;
    }
    return out;
}

// Does no checking of its own; it relies on decode_utf8 having let through nothing above 0x10FFFF
// and no surrogates. U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The Unicode White_Space characters.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

} // namespace

std::string sanitize_attachment_name(std::string_view name) {
    // Searching raw bytes before decoding works because both separators are ASCII, and ASCII bytes
    // do not occur inside a multi-byte UTF-8 sequence. A name ending in a separator leaves nothing
    // here and ends up as the fallback.
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const auto chars = decode_utf8(name);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && is_white_space(chars[begin]))
        ++begin;
    while (end > begin && is_white_space(chars[end - 1]))
        --end;
    while (begin < end && chars[begin] == U'.')
        ++begin;
    while (end > begin && chars[end - 1] == U'.')
        --end;
    std::string out;
    std::size_t kept = 0;
    // The limit counts kept characters, not bytes, so the result can reach 480 bytes. Skipped
    // characters do not use up the limit.
    for (std::size_t i = begin; i < end && kept < ATTACHMENT_NAME_CHARS; ++i) {
        const char32_t c = chars[i];
        if (c == U'"' || c < 32 || (c >= 127 && c <= 159)) continue;
        append_utf8(out, c);
        ++kept;
    }
    // Reached empty by names such as "..." or one made of quotes alone.
    return out.empty() ? std::string("attachment") : out;
}

} // namespace server

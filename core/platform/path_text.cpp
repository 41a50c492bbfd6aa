// UTF-8 checks and component-wise path comparison shared by the folder guards.
#include "core/platform/path_text.hpp"

#include <algorithm>
#include <vector>

namespace platform {

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is invalid.
std::size_t valid_sequence(std::string_view text, std::size_t i) {
    // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) return 1;
    std::size_t len;
    // These bounds apply to the second byte alone. They shut out overlong forms (after E0 and F0),
    // surrogates (after ED) and values above U+10FFFF (after F4): ED A0 80 fails because A0 is
    // above 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2;
    else if (c == 0xE0)
        len = 3, lo = 0xA0;
    else if (c == 0xED)
        len = 3, hi = 0x9F;
    else if (c >= 0xE1 && c <= 0xEF)
        len = 3;
    else if (c == 0xF0)
        len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        len = 4;
    else if (c == 0xF4)
        len = 4, hi = 0x8F;
    else
        return 0;
    // Must come before the reads below, which would otherwise run past the end of a sequence cut
    // short.
    if (i + len > text.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return len;
}

// The names of a path for comparison: "/a/./b/" gives "/", "a", "b". A ".." stays as a component
// and is not resolved.
std::vector<std::string> components(const std::filesystem::path &p) {
    std::vector<std::string> out;
    for (const auto &part : p) {
        if (part.empty() || part == ".") continue; // trailing separator, "a/./b"
        out.push_back(part.string());
    }
    return out;
}

} // namespace

bool utf8_valid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = valid_sequence(text, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = valid_sequence(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            // Moves on by a single byte, so ED A0 80 becomes three replacement characters and a
            // valid character right after a bad byte is kept.
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string display_text(const std::filesystem::path &path) {
    return lossy_utf8(path.native());
}

bool same_components(const std::filesystem::path &a, const std::filesystem::path &b) {
    return components(a) == components(b) && a.has_root_directory() == b.has_root_directory();
}

// Counts runs of separators as one: "/a//b/" gives 4, for the root, "a", "b" and the empty element
// at the end.
std::size_t path_element_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t at = 0;
    if (!text.empty() && text.front() == '/') {
        ++count; // the root directory, however many separators spell it
        while (at < text.size() && text[at] == '/')
            ++at;
    }
    bool names = false;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        ++count;
        names = true;
        at = end;
        while (at < text.size() && text[at] == '/')
            ++at;
    }
    // `names` keeps a bare "/" at 1, as its separator is the root and not a trailing one.
    if (names && text.back() == '/') ++count;
    return count;
}

bool strictly_inside(const std::filesystem::path &inner, const std::filesystem::path &outer) {
    if (inner.has_root_directory() != outer.has_root_directory()) return false;
    const auto in = components(inner);
    const auto out = components(outer);
    // Rules out equal paths and also keeps `in[i]` within range below. Whole names are compared,
    // so "/a/bc" is not inside "/a/b".
    if (in.size() <= out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i)
        if (in[i] != out[i]) return false;
    return true;
}

} // namespace platform

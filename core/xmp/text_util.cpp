// Text helpers shared by the XMP editors: Unicode white space, lower case, UTF-8 files.
#include "core/xmp/text_util.hpp"

#include "core/platform/regular_file.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fstream>
#include <sstream>

namespace xmp {

namespace {

// Wraps ICU for white space, case and UTF-8 checks, and adds bounded sidecar reading and plain
// splitting and joining. The white-space functions return byte lengths, so callers can step
// through UTF-8 text without decoding it themselves. Text read from a file passes the UTF-8 check
// before it is handed out, while the raw byte reader skips that check.
bool is_ws_code_point(UChar32 c) {
    return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

} // namespace

std::size_t white_space_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) return is_ws_code_point(byte) ? 1 : 0;
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    // Moves `i` past the character and sets `c` negative on malformed input. For a no-break space
    // (bytes C2 A0) at position 4, `i` becomes 6 and the result is 2.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()), c);
    if (c < 0 || !is_ws_code_point(c)) return 0;
    return static_cast<std::size_t>(i) - pos;
}

std::size_t white_space_before(std::string_view text, std::size_t pos) {
    if (pos == 0 || pos > text.size()) return 0;
    const auto byte = static_cast<unsigned char>(text[pos - 1]);
    if (byte < 0x80) return is_ws_code_point(byte) ? 1 : 0;
    int32_t i = static_cast<int32_t>(pos);
    UChar32 c = 0;
    // Steps `i` back to the first byte of the character that ends at `pos`. An ideographic space
    // (three bytes) ending at 3 leaves `i` at 0, so the result is 3.
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), 0, i, c);
    if (c < 0 || !is_ws_code_point(c)) return 0;
    return pos - static_cast<std::size_t>(i);
}

std::string to_lower_unicode(std::string_view text) {
    // Pure ASCII text takes a short path without the conversion to UTF-16 and back; one byte of
    // 0x80 or more sends the whole text through ICU.
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    std::string out;
    if (ascii) {
        out.reserve(text.size());
        for (char c : text)
            out.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c);
        return out;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result the same on each machine; under Turkish rules "I" would
    // become a dotless i.
    u.toLower(icu::Locale::getRoot());
    u.toUTF8String(out);
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
    // Only a regular file is read, and the open never waits (a FIFO at a sidecar's place).
    std::optional<std::string> read = platform::read_regular_file_within(path, kSidecarReadBound);
    if (!read) return std::nullopt;
    std::string text = std::move(*read);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::optional<std::vector<std::uint8_t>> read_sidecar_bytes(const std::filesystem::path& path) {
    return platform::read_regular_bytes_within(path, kSidecarReadBound);
}

bool is_blank_sidecar_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // The explicit length 5 is needed because the set ends in a NUL byte, at which a length taken
    // from the C string would stop. Empty text counts as blank.
    return text.find_first_not_of(std::string_view(" \t\n\r\0", 5)) == std::string_view::npos;
}

// Splitting "a,,b" at a comma gives "a", "" and "b". A separator at the very end leaves `start`
// equal to the size, where `substr` is still valid and yields a last empty piece.
std::vector<std::string> split_at(std::string_view text, char sep) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(sep, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Undoes `split_at` when given the same separator, since empty pieces keep their place.
std::string join_with(const std::vector<std::string>& pieces, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += sep;
        out += pieces[i];
    }
    return out;
}

} // namespace xmp

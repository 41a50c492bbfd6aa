// Unicode text helpers over ICU; the ASCII-only texts that make up most keywords skip ICU.
#include "core/common/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace common {

namespace {

// True for empty text, which therefore never reaches ICU in the case functions below.
bool text_is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The code point at byte `at` of `text` and its length in bytes; a malformed sequence reads as
/// -1 of length 1.
std::pair<UChar32, std::size_t> text_code_point_at(std::string_view text, std::size_t at) {
    // ICU counts in int32_t, so offsets must fit one. `at` must lie below the text's size, as
    // U8_NEXT reads the first byte unchecked.
    auto i = static_cast<int32_t>(at);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, static_cast<int32_t>(text.size()),
            c);
    return {c, static_cast<std::size_t>(i) - at};
}

// The sign test keeps a malformed sequence (-1) from counting as space, so trimming stops there.
bool text_is_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

std::string text_to_utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

// The result borrows from `text`. When all of it is space, the first loop reaches the end, the
// second never runs and the view is empty.
std::string_view trim_unicode(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size()) {
        auto [c, len] = text_code_point_at(text, first);
        if (!text_is_space(c)) break;
        first += len;
    }
    std::size_t last = text.size();
    while (last > first) {
        // Step back to the start of the last character (at most four bytes).
        std::size_t start = last - 1;
        while (start > first && last - start < 4 && !char_boundary(text, start)) --start;
        auto [c, len] = text_code_point_at(text, start);
        // The decoded character must end exactly at `last`; otherwise the tail is malformed and
        // stays. For the bytes 61 C2 A0, `start` steps back to 1, U+00A0 has length 2, and 1 + 2 =
        // 3 matches, leaving "a".
        if (start + len != last || !text_is_space(c)) break;
        last = start;
    }
    return text.substr(first, last - first);
}

// The pieces borrow from `text`. "a, ,b" split at "," gives "a" and "b", with an empty piece
// between them under `keep_empty`.
std::vector<std::string_view> split_trimmed(std::string_view text, std::string_view separator,
                                            bool keep_empty) {
    std::vector<std::string_view> pieces;
    auto add = [&](std::string_view piece) {
        piece = trim_unicode(piece);
        if (keep_empty || !piece.empty()) pieces.push_back(piece);
    };
    // An empty separator would be found at `from` each time without moving it on, and the loop
    // below would never end.
    if (separator.empty()) {
        add(text);
        return pieces;
    }
    std::size_t from = 0;
    for (;;) {
        auto at = text.find(separator, from);
        if (at == std::string_view::npos) break;
        add(text.substr(from, at - from));
        from = at + separator.size();
    }
    // `from` may equal the size here: "a," ends with an empty piece, kept only under `keep_empty`.
    add(text.substr(from));
    return pieces;
}

std::string lower_unicode(std::string_view text) {
    if (text_is_ascii(text)) return ascii_lower(text);
    auto wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language settings, such as
    // Turkish rules for "I".
    return text_to_utf8(wide.toLower(icu::Locale::getRoot()));
}

std::string upper_unicode(std::string_view text) {
    if (text_is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    auto wide = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // Full case mapping can change the length: "ß" becomes "SS".
    return text_to_utf8(wide.toUpper(icu::Locale::getRoot()));
}

std::string upper_first(std::string_view text) {
    if (text.empty()) return {};
    auto [c, len] = text_code_point_at(text, 0);
    // Text opening with a malformed sequence comes back unchanged.
    if (c < 0) return std::string(text);
    std::string out;
    if (c < 0x80) {
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : text[0]);
    } else {
        icu::UnicodeString first(c);
        out = text_to_utf8(first.toUpper(icu::Locale::getRoot()));
    }
    // The rest is copied as bytes, never through ICU, so its case and any malformed bytes stay.
    out.append(text.substr(len));
    return out;
}

bool has_alphanumeric(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        auto [c, len] = text_code_point_at(text, at);
        // Malformed sequences are stepped over, so a letter or digit after one still counts.
        if (c >= 0 && u_isalnum(c)) return true;
        at += len;
    }
    return false;
}

} // namespace common

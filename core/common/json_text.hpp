// JSON written straight into a text buffer, byte for byte as nlohmann's compact dump writes the
// same values, and stored JSON texts re-written in that form without building a document: for
// answers too large to go through a document per row.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace common {

/// Appends `text` as a quoted JSON string (", \ and control characters escaped, the rest as
/// is). False, with `out` unchanged, when `text` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

namespace json_text_impl {

// True when none of the eight bytes at `p` needs escaping or is part of a multi-byte sequence:
// no byte below 0x20, no '"', no '\\', none from 0x80.
inline bool plain_word(const char* p) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    const std::uint64_t control = (w - ones * 0x20) & ~w;
    const std::uint64_t quote = ((w ^ (ones * '"')) - ones) & ~(w ^ (ones * '"'));
    const std::uint64_t backslash = ((w ^ (ones * '\\')) - ones) & ~(w ^ (ones * '\\'));
    return ((w | control | quote | backslash) & highs) == 0;
}

} // namespace json_text_impl

/// The length of `text`'s leading run of ASCII bytes that a JSON string holds as they are (no
/// control character, '"' or '\\'): what a reader or writer can step over without looking.
/// In line: most texts it sees are short, where a call would cost more than the scan.
inline std::size_t plain_ascii_prefix(std::string_view text) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a signed compare below 0x20 also catches every byte from 0x80.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    while (i + 16 <= text.size()) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i stop = _mm_or_si128(
            _mm_cmplt_epi8(bytes, space),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        const int mask = _mm_movemask_epi8(stop);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    while (i + 8 <= text.size() && json_text_impl::plain_word(text.data() + i))
        i += 8;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++i;
    }
    return i;
}

/// True when `text` is valid UTF-8 as the JSON library reads it (no overlong forms, surrogates
/// or code points past U+10FFFF).
bool valid_utf8(std::string_view text);

/// Appends a double the way the JSON library writes it (shortest round-trip digits, "1.0" for
/// whole values, "null" for NaN and infinities).
void append_json_number(std::string& out, double value);

/// Appends a whole number in decimal.
void append_json_int(std::string& out, std::int64_t value);

/// A number of a stored JSON text in the type the JSON library reads it into: negative whole
/// numbers signed, other whole numbers unsigned, the rest as doubles.
struct JsonNumber {
    enum class Kind : std::uint8_t { integer, whole, real };
    Kind kind = Kind::whole;
    std::int64_t integer = 0;
    std::uint64_t whole = 0;
    double real = 0;
};

/// Reads the JSON number that opens `text` and sets `length` to its bytes (what follows is not
/// looked at). Nothing when `text` opens with no number, or with one outside its type's range
/// (the library reads those its own way).
std::optional<JsonNumber> read_json_number(std::string_view text, std::size_t& length);

/// Appends a number read by `read_json_number` as the library writes it once parsed.
void append_json_number(std::string& out, const JsonNumber& number);

/// What `append_parsed_json` saw of the document's first element, when the document is an
/// array whose first element is an object with an object member "taxonomy".
struct FirstTaxon {
    std::optional<std::string> genus;   ///< the taxonomy's "genus" when a string
    std::optional<std::string> species; ///< the taxonomy's "species" when a string
};

/// Appends the document `text` parses to, written as the JSON library writes a parsed document
/// (compact, object keys in ascending byte order, numbers re-written), or "null" when `text` is
/// not one JSON document. With `first_only` an array keeps its first element only. When
/// `first` is given it receives the first element's taxonomy genus and species.
void append_parsed_json(std::string& out, std::string_view text, bool first_only = false,
                        FirstTaxon* first = nullptr);

} // namespace common

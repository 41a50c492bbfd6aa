// JSON written straight into a text buffer, byte for byte as nlohmann's compact dump writes the
// same values, and stored JSON texts re-written in that form without building a document: for
// answers too large to go through a document per row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

/// Appends `text` as a quoted JSON string (", \ and control characters escaped, the rest as
/// is). False, with `out` unchanged, when `text` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view text);

/// The length of `text`'s leading run of ASCII bytes that a JSON string holds as they are (no
/// control character, '"' or '\\'): what a reader or writer can step over without looking.
std::size_t plain_ascii_prefix(std::string_view text);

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

// Date forms of typed and imported trips.
#include "core/trips/date_text.hpp"

#include "core/common/text.hpp"
#include "core/country_names/country_names.hpp"

#include <charconv>
#include <string>
#include <vector>

namespace trips {
namespace {

// Folded month names; a row ends at its first empty name.
constexpr std::string_view MONTH_NAMES[12][6] = {
    {"january", "janvier", "januar", "enero", "gennaio", "janv"},
    {"february", "fevrier", "februar", "febrero", "febbraio", "fevr"},
    {"march", "mars", "marz", "maerz", "marzo"},
    {"april", "avril", "abril", "aprile"},
    {"may", "mai", "mayo", "maggio"},
    {"june", "juin", "juni", "junio", "giugno"},
    {"july", "juillet", "juli", "julio", "luglio", "juil"},
    {"august", "aout", "agosto"},
    {"september", "septembre", "septiembre", "setiembre", "settembre"},
    {"october", "octobre", "oktober", "octubre", "ottobre"},
    {"november", "novembre", "noviembre"},
    {"december", "decembre", "dezember", "diciembre", "dicembre"},
};

// number_word compares these with everything that follows the digits of a word, so "3rd" is a
// number and "3pm" is not.
constexpr std::string_view ORDINAL_ENDINGS[] = {"e",  "er", "re",     "st",    "nd",
                                                "rd", "th", "\u00BA", "\u00B0"};
// Filler words as in "the 3rd of May 2024" or "3 de mayo de 2024"; without this list, written
// would refuse the date because of them.
constexpr std::string_view SKIPPED_WORDS[] = {"the", "le", "of", "de"};

// Empty text is refused, so a date with a missing piece such as "1//2024" is not taken as numeric.
bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// True for empty text; written checks the length before it calls this.
bool all_ascii_letters(std::string_view text) {
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// Nothing when the value does not fit in 32 bits, so a long run of digits cannot wrap round to a
// plausible number.
std::optional<std::uint32_t> digits_value(std::string_view digits) {
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The pieces of `text` between any of `separators`, empty ones kept.
std::vector<std::string_view> split_any(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    // The loop runs one step past the end to push the last piece, so n separators give n + 1
    // pieces. The pieces are views and are valid only while the text behind them lives.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
            pieces.push_back(text.substr(begin, i - begin));
            begin = i + 1;
        }
    }
    return pieces;
}

// Two-digit years: 70..99 are 1970..1999, 00..69 are 2000..2069; four digits are the year.
std::optional<std::int32_t> year_of(std::uint32_t value, std::size_t digits) {
    // The digit count is passed along because the value alone cannot tell "24" from "0024". Years
    // of one, three or more than four digits are refused.
    if (digits == 2) return static_cast<std::int32_t>(value >= 70 ? 1900 + value : 2000 + value);
    if (digits == 4) return static_cast<std::int32_t>(value);
    return std::nullopt;
}

// The month whose name begins with `word`, when exactly one does.
std::optional<std::uint32_t> month_of(std::string_view word) {
    std::optional<std::uint32_t> found;
    for (std::uint32_t m = 0; m < 12; ++m) {
        bool matches = false;
        for (std::string_view name : MONTH_NAMES[m])
            if (!name.empty() && name.starts_with(word)) matches = true;
        if (!matches) continue;
        // A second month makes the word ambiguous: "jui" begins both juin and juillet and gives
        // nothing. Several hits in one row count once, so "mar" is March although it begins march,
        // mars and marzo.
        if (found) return std::nullopt;
        found = m + 1;
    }
    return found;
}

struct Number {
    std::uint32_t value = 0;
    std::size_t digits = 0;
};

// "1er", "3rd", "21": the number and its digit count; nothing for any other word.
std::optional<std::optional<Number>> number_word(std::string_view word) {
    // The outer optional says whether the word is a number word at all, the inner one whether its
    // value fits. written refuses the date when only the inner one is empty, and goes on to try a
    // month name when the outer one is.
    std::size_t digits = 0;
    while (digits < word.size() && word[digits] >= '0' && word[digits] <= '9')
        ++digits;
    if (digits == 0) return std::nullopt;
    const std::string_view rest = word.substr(digits);
    bool ending = rest.empty();
    for (std::string_view suffix : ORDINAL_ENDINGS)
        ending = ending || rest == suffix;
    if (!ending) return std::nullopt;
    auto value = digits_value(word.substr(0, digits));
    if (!value) return std::optional<Number>{}; // a number word that overflows
    return std::optional<Number>{Number{*value, digits}};
}

// `applies` reports that the text has the year-first form, even when its values give no date. A
// time after "T" or a space is cut off first, so "2024-05-01T10:00" is read as 2024-05-01.
std::optional<Ymd> iso_like(std::string_view text, bool& applies) {
    const std::string_view head = text.substr(0, text.find_first_of("T "));
    const std::vector<std::string_view> pieces = split_any(head, "-/.");
    applies = pieces.size() == 3 && pieces[0].size() == 4 && all_digits(pieces[0]) &&
              all_digits(pieces[1]) && all_digits(pieces[2]);
    if (!applies) return std::nullopt;
    auto year = digits_value(pieces[0]);
    auto month = digits_value(pieces[1]);
    auto day = digits_value(pieces[2]);
    if (!year || !month || !day) return std::nullopt;
    return Ymd::make(static_cast<std::int32_t>(*year), *month, *day);
}

std::optional<Ymd> written(std::string_view text) {
    // Kept in a local because the words below are views into it.
    const std::string folded = country_names::fold(text);
    std::optional<std::uint32_t> month;
    std::vector<Number> numbers;
    for (std::string_view word : split_any(folded, " \t\n\r\f\v,-/")) {
        // A point is not a separator here, so it is removed from the end of words such as "janv."
        // and "3.".
        while (!word.empty() && word.back() == '.')
            word.remove_suffix(1);
        if (word.empty()) continue;
        bool skipped = false;
        for (std::string_view skip : SKIPPED_WORDS)
            skipped = skipped || word == skip;
        if (skipped) continue;
        if (auto number = number_word(word)) {
            if (!*number) return std::nullopt;
            numbers.push_back(**number);
            continue;
        }
        // Words under three letters are too short to name a month, and a second month word makes
        // the date invalid.
        if (word.size() < 3 || !all_ascii_letters(word) || month) return std::nullopt;
        month = month_of(word);
        if (!month) return std::nullopt;
    }
    if (!month || numbers.size() != 2) return std::nullopt;
    const Number& a = numbers[0];
    const Number& b = numbers[1];
    // The digit counts tell day and year apart: "3 May 2024" and "2024 May 3" are the same date.
    // When both numbers are short the first is the day, so "3 May 24" is 3 May 2024, while "3 May
    // 5" is refused.
    if (a.digits <= 2 && b.digits == 4)
        return Ymd::make(static_cast<std::int32_t>(b.value), *month, a.value);
    if (a.digits == 4 && b.digits <= 2)
        return Ymd::make(static_cast<std::int32_t>(a.value), *month, b.value);
    if (a.digits <= 2 && b.digits == 2) return Ymd::make(*year_of(b.value, 2), *month, a.value);
    return std::nullopt;
}

} // namespace

std::string_view date_order_text(DateOrder order) {
    return order == DateOrder::month_first ? "monthFirst" : "dayFirst";
}

std::optional<NumericParts> numeric_parts(std::string_view text) {
    const std::vector<std::string_view> pieces = split_any(text, "/.-");
    // A first piece of four characters is a year, which belongs to iso_like; such a date therefore
    // gives date_order no evidence either.
    if (pieces.size() != 3 || pieces[0].size() == 4) return std::nullopt;
    for (std::string_view piece : pieces)
        if (!all_digits(piece)) return std::nullopt;
    auto a = digits_value(pieces[0]);
    auto b = digits_value(pieces[1]);
    auto c = digits_value(pieces[2]);
    if (!a || !b || !c) return std::nullopt;
    return NumericParts{*a, *b, *c, pieces[2].size()};
}

std::optional<Ymd> parse_date(std::string_view text, DateOrder order) {
    text = common::trim_unicode(text);
    if (text.empty()) return std::nullopt;
    bool applies = false;
    std::optional<Ymd> iso = iso_like(text, applies);
    // The year-first form is settled here, even when it gave no date, so the other readings are
    // not tried on it.
    if (applies) return iso;
    if (auto parts = numeric_parts(text)) {
        auto year = year_of(parts->third, parts->third_digits);
        if (!year) return std::nullopt;
        const bool day_first = order == DateOrder::day_first;
        // "03/04/2024" is 3 April with day first and 4 March with month first. Text in this
        // numeric form does not go on to written.
        return Ymd::make(*year, day_first ? parts->second : parts->first,
                         day_first ? parts->first : parts->second);
    }
    return written(text);
}

} // namespace trips

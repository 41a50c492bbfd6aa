// Criteria parsers, month bounds and the count and identification-confidence conditions.
#include "desktop/store_views/scope_sql.hpp"

#include "core/collections/sql_fragments.hpp"
#include "core/common/text.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace server {
namespace {

// Turns request texts into checked values and writes the SQL conditions that compare with them.
// The parsers return no value on malformed input instead of failing, so a caller can leave the
// criterion out. The count parser builds on the operator and number parsers, and the SQL writers
// take the parsed operator, never the raw text. Their placeholders have to be bound in the order
// written. Nothing here keeps state.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the shape only: "2024-13" passes, and `normalize_bound` rejects the month afterwards.
bool is_year_month(std::string_view text) {
    return text.size() == 7 && is_digit(text[0]) && is_digit(text[1]) && is_digit(text[2]) &&
           is_digit(text[3]) && text[4] == '-' && is_digit(text[5]) && is_digit(text[6]);
}

// Expects a month already known to be "01" to "12", as anything unlisted gives "31". For February,
// 2000 gives "29" and 1900 gives "28".
std::string_view last_day(int year, std::string_view month) {
    if (month == "04" || month == "06" || month == "09" || month == "11") return "30";
    if (month == "02") {
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? "29" : "28";
    }
    return "31";
}

/// An unsigned 32-bit decimal: an optional "+", then digits only.
std::optional<std::uint32_t> parse_decimal_u32(std::string_view text) {
    // The sign is removed by hand because `from_chars` does not accept a leading "+".
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With digits only, overflow is what can still fail here, such as 4294967296.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::string_view rating_op_sql(RatingOp op) {
    switch (op) {
    case RatingOp::Ge:
        return ">=";
    case RatingOp::Gt:
        return ">";
    case RatingOp::Eq:
        return "=";
    case RatingOp::Le:
        return "<=";
    case RatingOp::Lt:
        return "<";
    }
    // Reached only by a value outside the enumerators.
    return "=";
}

std::optional<RatingOp> parse_rating_op(std::string_view text) {
    if (text == ">=") return RatingOp::Ge;
    if (text == ">") return RatingOp::Gt;
    if (text == "=") return RatingOp::Eq;
    if (text == "<=") return RatingOp::Le;
    if (text == "<") return RatingOp::Lt;
    return std::nullopt;
}

// Reads the digits as a 64-bit magnitude and applies the sign last, so that the lowest value,
// -2147483648, can be read although its magnitude does not fit 32 bits.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (text.starts_with('+') || text.starts_with('-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
    std::int64_t value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
        // Checked after each digit, so a text of any length stops long before the 64-bit value
        // could overflow; the extra 1 admits the magnitude 2147483648.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Rejects 2147483648 without a minus sign, which the check in the loop let through.
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::pair<RatingOp, std::int32_t>>
parse_op_number(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // Only the first colon separates: ">=:5:1" leaves "5:1" as the number, which fails.
    const std::size_t colon = value->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view text = *value;
    auto op = parse_rating_op(common::trim_unicode(text.substr(0, colon)));
    auto number = parse_i32(common::trim_unicode(text.substr(colon + 1)));
    if (!op || !number) return std::nullopt;
    return std::pair{*op, *number};
}

std::optional<CountCriterion> parse_count_criterion(const std::optional<std::string>& value) {
    auto parsed = parse_op_number(value);
    // The sign has to be checked before the cast, which would turn -1 into a huge count.
    if (!parsed || parsed->second < 0 || parsed->second >= 1000) return std::nullopt;
    return CountCriterion{parsed->first, static_cast<std::uint32_t>(parsed->second)};
}

// "2024-02" gives "2024-02-01" as start and "2024-02-29" as end, while "2023-02-29" gives no
// bound. The shape is checked first, as the fixed positions read below rely on it.
std::optional<std::string> normalize_bound(const std::optional<std::string>& bound, bool is_end) {
    if (!bound) return std::nullopt;
    // Only a real day reaches the SQL date cast: anything else would fail the whole query.
    const std::string_view text = common::trim_unicode(*bound);
    const bool month_only = is_year_month(text);
    if (!month_only && !(text.size() == 10 && is_year_month(text.substr(0, 7)) &&
                         text[7] == '-' && is_digit(text[8]) && is_digit(text[9])))
        return std::nullopt;
    const int year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 +
                     (text[3] - '0');
    const std::string_view month = text.substr(5, 2);
    // Two-digit texts sort like their numbers, so comparing them as text is enough here and for
    // the day.
    if (year == 0 || month < "01" || month > "12") return std::nullopt;
    const std::string_view last = last_day(year, month);
    if (month_only) return std::string(text) + "-" + std::string(is_end ? last : "01");
    const std::string_view day = text.substr(8, 2);
    if (day < "01" || day > last) return std::nullopt;
    return std::string(text);
}

// Counts in a subquery tied to the photo `i` of the outer query. A photo without matching
// detections counts 0, so "= 0" finds photos without animals.
std::string photo_count_sql(std::string_view aggregate, RatingOp cmp) {
    std::string animal(collections::ANIMAL_DETECTION_SQL);
    // The shared condition is written for the alias `d`; it is rewritten to `dn` so that it tests
    // the subquery's own rows. The replacement is purely textual, so "d." may occur there only as
    // the alias. The search resumes 3 characters on, behind the inserted "dn.".
    for (std::size_t at = animal.find("d."); at != std::string::npos;
         at = animal.find("d.", at + 3))
        animal.replace(at, 2, "dn.");
    return fmt::format(" AND (SELECT {0} FROM detections dn WHERE dn.image_id = i.id AND "
                       "(dn.rtdetr_confidence IS NULL OR dn.rtdetr_confidence >= ?) AND {1}) {2} ?",
                       aggregate, animal, rating_op_sql(cmp));
}

// A confirmed state passes whatever its confidence. Otherwise a missing list is read as '[]',
// which has no first entry, so the comparison is NULL and the detection does not pass.
std::string ident_conf_sql(db::SqlText alias) {
    return fmt::format("({0}.state IN ('validated','overridden') OR "
                       "TRY_CAST(json_extract(COALESCE({1}, '[]'), '$[0].confidence') AS DOUBLE) "
                       ">= ?)",
                       alias.view(), guarded_candidates_sql(alias));
}

std::optional<LocalDay> parse_local_day(std::string_view text) {
    const std::size_t first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find('-', first + 1);
    // A third "-" is refused, so a longer text is not silently cut. The parts need no fixed width:
    // "2024-5-1" is accepted.
    if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos)
        return std::nullopt;
    auto year = parse_i32(text.substr(0, first));
    auto month = parse_decimal_u32(text.substr(first + 1, second - first - 1));
    auto day = parse_decimal_u32(text.substr(second + 1));
    if (!year || !month || !day) return std::nullopt;
    if (*year < 1900 || *year > 2999 || *month < 1 || *month > 12 || *day < 1 || *day > 31)
        return std::nullopt;
    return LocalDay{*year, *month, *day};
}

// Skips to the first digit, then takes digits and dots as one run; what follows, such as the
// "/250" of "1/250", is ignored.
std::optional<double> exif_num(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && !is_digit(text[start]))
        ++start;
    std::size_t end = start;
    while (end < text.size() && (is_digit(text[end]) || text[end] == '.'))
        ++end;
    if (start == end) return std::nullopt;
    double value = 0;
    auto [stop, ec] = std::from_chars(text.data() + start, text.data() + end, value);
    // The whole run must be used up: in "1.2.3" the parse stops after "1.2", so there is no
    // result.
    if (ec != std::errc{} || stop != text.data() + end || !(value > 0) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace server

// The trip table reader: lines, separator, date order, header, fields and trailing numbers.
#include "core/trips/csv_read.hpp"

#include "core/common/text.hpp"
#include "core/country_names/country_names.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>

namespace trips {
namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// is_name_header compares these with the folded field as a whole, so a new entry has to be written
// in folded form, like "evenement" without accents.
constexpr std::string_view NAME_HEADERS[] = {
    "nom",          "name",    "trip",    "nome",     "titre",    "title",
    "event",        "reise",   "viaje",   "voyage",   "nombre",   "\u540D\u524D",
    "\u65C5\u884C", "mission", "viaggio", "missione", "evenement"};

// The raw text is kept first and split later, because the separator is known only once the first
// kept line has been found.
struct KeptLine {
    std::string raw;
    std::size_t number = 0;
    std::vector<std::string> fields;
};

// An ASCII letter, or an alphabetic character above U+00A9.
bool has_letter(std::string_view text) {
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past the whole character and gives a negative value for malformed UTF-8,
        // which fails both letter tests below.
        U8_NEXT(text.data(), i, length, c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
        if (c > 0xA9 && u_isUAlphabetic(c)) return true;
    }
    return false;
}

bool is_name_header(std::string_view field) {
    const std::string folded = country_names::fold(field);
    for (std::string_view name : NAME_HEADERS)
        if (folded == name) return true;
    return false;
}

std::string optional_lower(const std::optional<std::string>& text) {
    return text ? common::lower_unicode(common::trim_unicode(*text)) : std::string();
}

// One order is chosen for the whole table. 25/03/2024 is evidence for day first and 03/25/2024 for
// month first, while 05/06/2024 and 25/30/2024 prove nothing. Without evidence, or with evidence
// for both, day first wins.
DateOrder date_order(const std::vector<KeptLine>& lines) {
    bool day_first = false;
    bool month_first = false;
    for (const KeptLine& line : lines)
        for (const std::string& field : line.fields)
            if (auto parts = numeric_parts(common::trim_unicode(field))) {
                if (parts->first > 12 && parts->second <= 12) day_first = true;
                if (parts->second > 12 && parts->first <= 12) month_first = true;
            }
    return month_first && !day_first ? DateOrder::month_first : DateOrder::day_first;
}

std::expected<TripInput, TripError> read_line(std::vector<std::string> fields,
                                              std::optional<std::size_t> name_column,
                                              DateOrder order, char separator) {
    TripInput input;
    // A line too short to reach the name column is read without a name.
    if (name_column && *name_column < fields.size()) {
        const std::string_view name = common::trim_unicode(fields[*name_column]);
        // The name is copied before the erase, since the view points into the field being removed.
        // After the erase the start is field 0, the end field 1 and the place begins at field 2,
        // wherever the name column stood.
        if (!name.empty()) input.name = std::string(name);
        fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(*name_column));
    }
    // Empty fields at the end would stop the search for trailing numbers below, which runs
    // backwards from the last field.
    while (fields.size() > 3 && fields.back().empty())
        fields.pop_back();
    if (fields.size() < 2) return std::unexpected(TripError::too_few_columns);
    auto start = parse_date(fields[0], order);
    if (!start) return std::unexpected(TripError::bad_start);
    input.start = *start;
    // A missing end means a one-day trip; a filled end field replaces this value.
    input.end = *start;
    if (!common::trim_unicode(fields[1]).empty()) {
        auto end = parse_date(fields[1], order);
        if (!end) return std::unexpected(TripError::bad_end);
        input.end = *end;
    }
    if (input.end < input.start) return std::unexpected(TripError::end_before_start);

    // Up to three numbers at the end are a point (and a radius) when a field is left before
    // them; otherwise they are the place's text.
    std::vector<double> numbers;
    // Stopping at field 2 keeps the dates out of the search. A comma can be a decimal mark only
    // when it does not separate the fields.
    for (std::size_t at = fields.size(); at > 2 && numbers.size() < 3; --at) {
        auto number = parse_number(fields[at - 1], separator != ',');
        if (!number) break;
        numbers.insert(numbers.begin(), *number);
    }
    std::size_t k = numbers.size();
    // With the fields start, end, Rome, 41.9, 12.5, k is 2 and below 5 - 2 = 3, so the numbers are
    // the point and the place is Rome. Without Rome, k is 2 and not below 4 - 2 = 2, so the place
    // becomes the text "41.9, 12.5". A single trailing number also stays in the place.
    if (k < 2 || k >= fields.size() - 2) k = 0;
    const std::size_t place_end = fields.size() - k;
    for (std::size_t at = 2; at < place_end; ++at) {
        // Joining with a comma puts a place such as Rome, Italy together again when the separator
        // has cut it in two.
        if (at > 2) input.place += ", ";
        input.place += fields[at];
    }
    if (k >= 2) {
        // Here k equals the size of `numbers`, so the indexes are 0 and 1, and 2 for the radius.
        input.lat = numbers[numbers.size() - k];
        input.lon = numbers[numbers.size() - k + 1];
        if (k == 3) input.radius_km = numbers[2];
    }
    return input;
}

} // namespace

// Quotes may open in the middle of a field: ab"c,d" gives abc,d with a comma separator. A quote
// left open runs to the end of the line. Trimming comes after the quotes are removed, so it also
// takes outer spaces that were quoted.
std::vector<std::string> split_record(std::string_view line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    auto end_field = [&] {
        fields.emplace_back(common::trim_unicode(field));
        field.clear();
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                // Steps over the second quote of the pair, which would otherwise close the run.
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == separator) {
            end_field();
        } else {
            field += c;
        }
    }
    // The last field has no separator after it, so it is ended here; this is also why an empty
    // line gives one field.
    end_field();
    return fields;
}

std::optional<double> parse_number(std::string_view text, bool decimal_comma) {
    std::string number;
    const std::string_view trimmed = common::trim_unicode(text);
    for (std::size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed.substr(i).starts_with("\u2212")) {
            number += '-';
            // U+2212 takes three bytes in UTF-8: two are skipped here and the third by the loop.
            i += 2;
        } else if (trimmed[i] == ',' && decimal_comma) {
            number += '.';
        } else {
            number += trimmed[i];
        }
    }
    if (number.empty()) return std::nullopt;
    // std::from_chars would also accept exponents, "inf" and "nan"; this check refuses them
    // beforehand.
    for (char c : number)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
    std::string_view digits = number;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || negative) digits.remove_prefix(1);
    // The sign has been taken off because std::from_chars accepts no leading plus. A second sign
    // is refused here, or "--5" would be read as 5.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    double value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be used up: "1.234,5" with a decimal comma becomes "1.234.5", where
    // parsing stops at the second point, so it is no number.
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(value))
        return std::nullopt;
    if (negative) value = -value;
    return value;
}

CsvRead read_csv(std::string_view text) {
    while (text.starts_with(BOM))
        text.remove_prefix(BOM.size());
    std::vector<KeptLine> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        // Counted before blank and comment lines are skipped, so the number matches the user's own
        // text.
        ++number;
        while (line.ends_with('\r'))
            line.remove_suffix(1);
        const std::string_view trimmed = common::trim_unicode(line);
        if (trimmed.empty() || trimmed.front() == '#') continue;
        lines.push_back(KeptLine{std::string(line), number, {}});
    }
    CsvRead out;
    if (lines.empty()) return out;
    const std::string& first = lines.front().raw;
    // A semicolon wins over a tab and a tab over a comma, so commas inside a place name do not
    // matter in a table separated by semicolons.
    out.separator = first.find(';') != std::string::npos    ? ';'
                    : first.find('\t') != std::string::npos ? '\t'
                                                            : ',';
    // All lines are split before date_order looks at their fields, and the order must be known
    // before parse_date tests the first line for a date.
    for (KeptLine& line : lines)
        line.fields = split_record(line.raw, out.separator);
    out.order = date_order(lines);

    bool any_date = false;
    bool any_letter = false;
    for (const std::string& field : lines.front().fields) {
        any_date = any_date || parse_date(field, out.order).has_value();
        any_letter = any_letter || has_letter(field);
    }
    // A first line with neither a date nor a letter is kept as data, so it shows up with its error
    // instead of vanishing as a header.
    out.header = !any_date && any_letter;
    std::optional<std::size_t> name_column;
    if (out.header)
        for (std::size_t i = 0; i < lines.front().fields.size() && !name_column; ++i)
            if (is_name_header(lines.front().fields[i])) name_column = i;

    for (std::size_t i = out.header ? 1 : 0; i < lines.size(); ++i) {
        KeptLine& line = lines[i];
        out.lines.push_back(
            CsvEntry{read_line(std::move(line.fields), name_column, out.order, out.separator),
                     std::move(line.raw), line.number});
    }
    return out;
}

bool is_duplicate(const std::vector<Trip>& known, const Ymd& start, const Ymd& end,
                  const std::optional<std::string>& name,
                  const std::optional<ResolvedPlace>& place) {
    const std::string start_iso = start.iso();
    const std::string end_iso = end.iso();
    const std::string line_name = optional_lower(name);
    for (const Trip& trip : known) {
        if (trip.start != start_iso || trip.end != end_iso) continue;
        if (optional_lower(trip.name) != line_name) continue;
        if (!trip.place && !place) return true;
        // A mismatch only rules out this trip; a later one may still match.
        if (!trip.place || !place) continue;
        if (optional_lower(trip.place) != optional_lower(place->place)) continue;
        // A known trip with the same place text but no coordinates is not a duplicate. The
        // tolerance of 1e-4 degrees is about 11 m of latitude.
        if (trip.lat && trip.lon && std::fabs(*trip.lat - place->lat) <= 1e-4 &&
            std::fabs(*trip.lon - place->lon) <= 1e-4)
            return true;
    }
    return false;
}

} // namespace trips

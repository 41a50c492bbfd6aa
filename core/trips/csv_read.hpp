// Reading a table of trips pasted or loaded by the user (CSV, ";" or tab separated, any of
// several languages) into one trip input or one refusal per line, and the duplicate test
// against known trips.
#pragma once

#include "core/trips/date_text.hpp"
#include "core/trips/trip.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trips {

/// One line read: its dates, name, place text and trailing coordinates.
struct TripInput {
    Ymd start;
    Ymd end;
    std::optional<std::string> name;
    std::string place;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<double> radius_km;
};

/// One data line: what it gave, its text without the line break, its 1-based line number
/// (blank and comment lines counted).
struct CsvEntry {
    std::expected<TripInput, TripError> result;
    std::string raw;
    std::size_t line = 0;
};

/// The whole reading.
struct CsvRead {
    std::vector<CsvEntry> lines;
    char separator = ',';
    DateOrder order = DateOrder::day_first;
    bool header = false;
};

/// Reads `text`: a leading byte order mark, blank lines and "#" comments skipped; the separator
/// from the first kept line; the date order from the evidence of all numeric dates; a first
/// line without dates and with letters taken as the header (it may name the name column).
/// Never fails: problems of a line are its TripError.
CsvRead read_csv(std::string_view text);

/// The trimmed fields of one line; double quotes make a run in which the separator is text and
/// "" is one quote. Always at least one field.
std::vector<std::string> split_record(std::string_view line, char separator);

/// A finite decimal number (digits, "+", "-", "." only; U+2212 read as "-"; "," read as "."
/// when `decimal_comma`); nothing otherwise.
std::optional<double> parse_number(std::string_view text, bool decimal_comma);

/// Whether a known trip has the same dates, the same name (trimmed, case ignored, blank as none)
/// and the same place: both none, or the same text with a known point within 1e-4 degrees of
/// the line's. Never fails.
bool is_duplicate(const std::vector<Trip>& known, const Ymd& start, const Ymd& end,
                  const std::optional<std::string>& name,
                  const std::optional<ResolvedPlace>& place);

} // namespace trips

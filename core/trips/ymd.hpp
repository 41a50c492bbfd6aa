// A calendar date between 1900 and 2100, as trips store and exchange it (ISO text).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trips {

/// A valid calendar date of the years 1900 to 2100; compares by (year, month, day).
struct Ymd {
    std::int32_t year = 1900;
    std::uint32_t month = 1;
    std::uint32_t day = 1;

    /// The date, or nothing when the year lies outside 1900..2100, the month outside 1..12 or
    /// the day outside the month (29 February only in leap years).
    static std::optional<Ymd> make(std::int32_t year, std::uint32_t month, std::uint32_t day);
    /// "YYYY-MM-DD", zero-padded. Never fails.
    std::string iso() const;
    /// The trimmed text split at "-" into year, month and (trimmed) day; nothing when a piece
    /// is missing or not a number, or the date does not exist ("2025-12-03T10:00" is refused).
    static std::optional<Ymd> parse_iso(std::string_view text);

    friend auto operator<=>(const Ymd&, const Ymd&) = default;
};

} // namespace trips

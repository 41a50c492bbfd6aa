// Calendar dates of trips: validity, ISO text and its reading.
#include "core/trips/ymd.hpp"

#include "core/common/text.hpp"

#include <fmt/format.h>

#include <charconv>

namespace trips {
namespace {

// Checks, prints and reads the calendar dates of trips. Text is cut at its first two dashes, each
// piece must be a whole number, and the numbers then pass the same check as a date made directly,
// so both ways in accept the same dates.
bool leap(std::int32_t year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

template <class T> std::optional<T> whole_number(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that does not fit, so ptr must have reached the end:
    // "03T10" would otherwise read as 3.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

} // namespace

std::optional<Ymd> Ymd::make(std::int32_t year, std::uint32_t month, std::uint32_t day) {
    static constexpr std::uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1) return std::nullopt;
    // The month is known to be 1 to 12 here, so the table index is in range. February gives 29 for
    // 2024 but 28 for 1900, a century year that 400 does not divide.
    const std::uint32_t last = month == 2 && leap(year) ? 29 : kDays[month - 1];
    if (day > last) return std::nullopt;
    return Ymd{year, month, day};
}

std::string Ymd::iso() const {
    return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

std::optional<Ymd> Ymd::parse_iso(std::string_view text) {
    text = common::trim_unicode(text);
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // Zero padding is not required: "2025-3-7" is accepted, and iso prints it as "2025-03-07".
    auto year = whole_number<std::int32_t>(text.substr(0, first));
    auto month = whole_number<std::uint32_t>(text.substr(first + 1, second - first - 1));
    auto day = whole_number<std::uint32_t>(common::trim_unicode(text.substr(second + 1)));
    if (!year || !month || !day) return std::nullopt;
    return make(*year, *month, *day);
}

} // namespace trips

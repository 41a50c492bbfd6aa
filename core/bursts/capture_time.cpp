// Capture times and camera identities as burst grouping reads them.
#include "core/bursts/bursts.hpp"

#include "core/common/text.hpp"

namespace bursts {
namespace {

// Turns capture-time text into milliseconds by calendar arithmetic, and reduces make, model and
// serial text to the strings that grouping compares. parse_capture_ms trims, checks the separators
// at fixed byte positions, range-checks the fields, then lets days_from_civil number the day.
// has_subsec trims the same way and tests the same bytes, so both agree on whether a fraction is
// present.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The decimal value of the two or four digits at `at`; nothing when one is not a digit.
std::optional<std::uint32_t> digits(std::string_view text, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    // No bounds check here: the caller has already required 19 bytes, and its last field ends at
    // byte 18.
    for (std::size_t i = at; i < at + count; ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    return value;
}

} // namespace

std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Division truncates towards zero; subtracting 399 first rounds negative years down, so y = -1
    // gives era -1 and yoe 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t m = month;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doy 306, so doe is 135080 and 584388 + 135080
    // - 719468 is 0.
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365: doe 1460, a 29 February, still gives year 3,
    // and 1461 gives year 4.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<std::uint32_t>(m),
            static_cast<std::uint32_t>(d)};
}

std::optional<std::int64_t> parse_capture_ms(std::string_view text) {
    text = common::trim_unicode(text);
    if (text.size() < 19) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':')
        return std::nullopt;
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60)
        return std::nullopt;
    std::int64_t millis = 0;
    if (text.size() > 20 && text[19] == '.') {
        std::size_t end = 20;
        while (end < text.size() && is_digit(text[end]))
            ++end;
        if (end > 20) {
            // Keeps three digits, padding with zeros and cutting the rest: ".5" gives 500 and
            // ".12345" gives 123.
            for (std::size_t i = 0; i < 3; ++i)
                millis = millis * 10 + (20 + i < end ? text[20 + i] - '0' : 0);
        }
    }
    const std::int64_t days = days_from_civil(*year, *month, *day);
    return ((days * 1440 + *hour * 60 + *minute) * 60000) + std::int64_t{*second} * 1000 + millis;
}

bool has_subsec(std::string_view text) {
    text = common::trim_unicode(text);
    return text.size() >= 21 && text[19] == '.' && is_digit(text[20]);
}

std::string camera_key(const std::optional<std::string>& make,
                       const std::optional<std::string>& model) {
    if (model) {
        std::string_view trimmed = common::trim_unicode(*model);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (make) return std::string(common::trim_unicode(*make));
    return {};
}

std::optional<std::string> serial_key(const std::optional<std::string>& serial) {
    if (!serial) return std::nullopt;
    std::string_view trimmed = common::trim_unicode(*serial);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace bursts

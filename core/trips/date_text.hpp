// Reading the dates people type or export: ISO-like, numeric with a day/month order, and
// written forms with month names in six languages.
#pragma once

#include "core/trips/ymd.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace trips {

/// The order of day and month in numeric dates.
enum class DateOrder { day_first, month_first };

/// "dayFirst" or "monthFirst". Never fails.
std::string_view date_order_text(DateOrder order);

/// Three numbers separated by "/", "." or "-" (the first not of four digits), with the digit
/// count of the third; nothing for any other text.
struct NumericParts {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    std::size_t third_digits = 0;
};
std::optional<NumericParts> numeric_parts(std::string_view text);

/// The date of `text`: "2025-12-03" (time after "T" or a blank ignored), "03/12/2025" in
/// `order`, or a written form ("1er mai 2025", "3rd of May 2025", "2025 déc. 3"). Nothing when
/// the first form that applies gives no valid date, or when none applies.
std::optional<Ymd> parse_date(std::string_view text, DateOrder order);

} // namespace trips

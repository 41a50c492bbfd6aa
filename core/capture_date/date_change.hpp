// Correcting capture dates by hand: set one date, shift by seconds, or go back to the source's
// date. The date the source gave is kept beside a corrected one.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace capture_date {

/// The largest shift allowed either way: 3,660 days.
inline constexpr std::int64_t max_shift_seconds = 316'224'000;

struct SetDate {
    std::string date;
};
struct ShiftSeconds {
    std::int64_t seconds = 0;
};
struct Revert {};
using DateChange = std::variant<SetDate, ShiftSeconds, Revert>;

/// Whether `text`, trimmed, is not blank and reads as a timestamp; a failing query is false.
bool is_valid_date(db::Connection& conn, std::string_view text);

/// Applies `change` to the photos among `lr_ids` it concerns (a shift only dated photos, a
/// revert only corrected ones), 500 ids per statement, in request order; the ids it changed.
/// Fails "invalid_date" or "invalid_shift" (Errc::invalid_argument) before writing, or with the
/// database error of the first failing chunk (the caller holds a transaction to undo the
/// chunks before it).
Result<std::vector<std::string>> apply(db::Connection& conn, std::span<const std::string> lr_ids,
                                       const DateChange& change);

} // namespace capture_date

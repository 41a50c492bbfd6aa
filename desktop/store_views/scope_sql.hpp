// Small pure helpers of the scope queries: comparisons and count criteria, month bounds of a
// period, the per-photo count condition, the identification-confidence test, a local day and a
// number read from an EXIF text.
#pragma once

#include "core/db/sql_condition.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace server {

/// The comparison of a rating or count criterion.
enum class RatingOp { Ge, Gt, Eq, Le, Lt };

/// The SQL operator of `op`: ">=", ">", "=", "<=", "<".
std::string_view rating_op_sql(RatingOp op);

/// The operator text exactly ">=", ">", "=", "<=" or "<" as a `RatingOp`; none otherwise.
std::optional<RatingOp> parse_rating_op(std::string_view text);

/// A comparison with a count below 1000.
struct CountCriterion {
    RatingOp cmp = RatingOp::Ge;
    std::uint32_t count = 0;
    friend bool operator==(const CountCriterion&, const CountCriterion&) = default;
};

/// "op:number": the text cut at its first ":", the operator part trimmed and exactly one of the
/// five operators, the number part trimmed and a `parse_i32` decimal. None otherwise.
std::optional<std::pair<RatingOp, std::int32_t>>
parse_op_number(const std::optional<std::string>& value);

/// "op:count" with blanks allowed around both parts; the count a signed decimal (optional sign,
/// digits only, no overflow) from 0 to 999. None for an absent value, no ":", another operator or
/// a bad count.
std::optional<CountCriterion> parse_count_criterion(const std::optional<std::string>& value);

/// A signed 32-bit decimal: optional "+" or "-", then digits only; none on anything else or on
/// overflow.
std::optional<std::int32_t> parse_i32(std::string_view text);

/// A bound of the form YYYY-MM becomes the month's first day (start bound) or its last day
/// (end bound, leap years by the Gregorian calendar); a day YYYY-MM-DD of the calendar is kept;
/// both are read trimmed. Any other text (a month 13, a 30 February, a word) and an absent bound
/// give no bound. Never fails.
std::optional<std::string> normalize_bound(const std::optional<std::string>& bound, bool is_end);

/// " AND (SELECT <aggregate> FROM detections dn WHERE <photo's animal detections above the
/// floor>) <op> ?": two placeholders, the detector-confidence floor then the compared count.
/// `aggregate` is a fixed text of the caller over the alias dn.
std::string photo_count_sql(std::string_view aggregate, RatingOp cmp);

/// The condition over detection alias `alias` that holds for a confirmed detection ("validated"
/// or "overridden") or one whose top candidate (geo-ranked list first) has a confidence of at
/// least the one "?" placeholder. A candidate list that is not valid JSON has no confidence.
std::string ident_conf_sql(db::SqlText alias);

/// A calendar day as the caller reads it from a date text.
struct LocalDay {
    std::int32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    friend bool operator==(const LocalDay&, const LocalDay&) = default;
};

/// "YYYY-MM-DD" (the first ten bytes of a date text): exactly three parts split at "-", year
/// 1900..2999, month 1..12, day 1..31 (not checked against the month). None otherwise.
std::optional<LocalDay> parse_local_day(std::string_view text);

/// The first run of digits and dots of an EXIF text as a number ("f/2.8" -> 2.8, "1/250" -> 1);
/// none when it does not parse or is not above 0.
std::optional<double> exif_num(std::string_view text);

} // namespace server

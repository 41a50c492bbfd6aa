// Small pure helpers of the scope queries: month bounds of a period and the
// identification-confidence test of a detection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

/// A bound of the form YYYY-MM becomes the month's first day (start bound) or its last day
/// (end bound, leap years by the Gregorian calendar); any other text is returned unchanged and
/// an absent bound stays absent. Never fails.
std::optional<std::string> normalize_bound(const std::optional<std::string>& bound, bool is_end);

/// The condition over detection alias `alias` that holds for a confirmed detection ("validated"
/// or "overridden") or one whose top candidate (geo-ranked list first) has a confidence of at
/// least the one "?" placeholder.
std::string ident_conf_sql(std::string_view alias);

} // namespace server

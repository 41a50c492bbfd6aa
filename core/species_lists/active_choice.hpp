// Which species list is active: the setting `active_species_list` (the list id in decimal, or
// empty for none), its strict reading, and the active list loaded for one request.
#pragma once

#include "core/common/result.hpp"
#include "core/species_lists/active_list.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace species_lists {

/// The setting naming the active list.
inline constexpr std::string_view kActiveListSetting = "active_species_list";

/// A signed 64-bit decimal: an optional "+" or "-" then digits only, without overflow; nothing
/// for any other text (blanks included).
std::optional<std::int64_t> parse_decimal_id(std::string_view text);

/// The active list's id: the setting read strictly and naming a list that exists. Nothing when
/// it is empty, does not read, names no list or the check fails (the setting is left as it is).
std::optional<std::int64_t> active_list_id(db::Connection& conn);

/// Makes list `id` active (none: no list). False, with the setting unchanged, when `id` names no
/// list; the database error of the check or the write.
Result<bool> set_active(db::Connection& conn, std::optional<std::int64_t> id);

/// The active list with its membership sets; nothing when no list is active or it is gone. The
/// database error of reading the list.
Result<std::optional<ActiveList>> active_list(db::Connection& conn);

} // namespace species_lists

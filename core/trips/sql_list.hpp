// Photo keys written as an SQL list of string literals, for the IN (...) filters of the trip and
// place passes.
#pragma once

#include <string>
#include <vector>

namespace trips {

/// Each text between single quotes with every "'" doubled, joined by "," without blanks; "NULL"
/// for an empty list (so `x IN (NULL)` matches nothing). Never fails.
std::string sql_list(const std::vector<std::string>& texts);

} // namespace trips

// GET /recap: the recap of one year or of all years, computed afresh on the writer.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace server {

/// The year a "year" value asks for: "all" gives an empty optional, a decimal number with an
/// optional "+" or "-" that fits in 32 signed bits gives that number; nothing for any other text
/// (the empty one, "ALL", letters, a number out of range).
std::optional<std::optional<std::int32_t>> recap_year(std::string_view text);

/// GET /recap?year=all|N: {"stats": {...} | null, "year": n}, 400 {"error": "missing year"} or
/// {"error": "bad year"} before the database is touched, 500 {"error": text} when the statement
/// fails, 503 for a state without its application members.
Result<Response> handle_recap(ServerState& state, const Request& request);

} // namespace server

// The request journal: the last 1000 requests of the local API, kept in memory for diagnosis,
// shown by GET "/debug/recent-requests" and attached to problem reports.
#pragma once

#include "desktop/server/request.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Most entries the journal holds; the oldest is dropped first.
inline constexpr std::size_t CAPACITY = 1000;

/// Appends one finished request, its target cut at 400 bytes. Never fails.
void record(std::string_view method, std::string_view target, std::uint16_t status,
            double duration_ms, std::optional<std::uint64_t> size);

/// Same, with the finish time given in milliseconds since the Unix epoch (for tests).
void record_at(std::uint64_t at_ms, std::string_view method, std::string_view target,
               std::uint16_t status, double duration_ms, std::optional<std::uint64_t> size);

/// The journal as text: a summary of the last minute by path, then every entry. Never fails.
std::string dump();

/// Empties the journal (tests only; the running application never clears it).
void clear_for_tests();

/// The target as stored: at most 400 bytes cut at a character boundary, then "…".
std::string cut_target(std::string_view target);

/// GET "/debug/recent-requests": 200, the text of `dump`.
Result<Response> handle_recent_requests(ServerState& state, const Request& request);

} // namespace server

// The sync banner's routes over the parked keyword ops: the listing per catalog, the replay of
// one catalog (skipping or trimming ops a newer live op made stale), the replay's tally, and
// throwing parked ops away.
#pragma once

#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace server {

/// What a flush does with one parked row.
struct ParkedFate {
    struct Replay {};
    /// Replay a removal of only these keywords.
    struct Trim {
        std::vector<std::string> keywords;
    };
    /// Plan a parked rewrite afresh.
    struct Replan {};
    /// Stale: not replayed.
    struct Skip {};
    std::variant<Replay, Trim, Replan, Skip> verdict;
};

/// The fate of parked row `id` (op `op`, keywords without the root marker) against the photo's
/// live marks in its catalog: only marks numbered after the row count.
ParkedFate parked_fate(std::int64_t id, std::string_view op, const std::vector<std::string>& keywords,
                       const std::vector<LiveMark>& marks);

/// Splits the U+001F "root:" marker off a stored list: (its root, the rest); no root and the
/// whole list when the first entry is not a marker.
std::pair<std::optional<std::string>, std::vector<std::string>>
unpark_root(std::vector<std::string> list);

/// Replays the parked ops of `catalog` (compared exactly) for the plug-in and removes every row
/// it read: {"ok": true, "ops", "photos", "superseded"}, plus "removed": false when the rows
/// could not be removed (they stay for the next flush).
nlohmann::json handle_pending_keywords_flush(const ServerState& state, const std::string& catalog);

/// GET "/pending-keywords".
Result<Response> get_pending_keywords(ServerState& state, const Request& request);
/// POST "/pending-keywords/flush" {"catalog": text}.
Result<Response> post_pending_keywords_flush(ServerState& state, const Request& request);
/// GET "/pending-keywords/flush-status": the last flush's tally, null before the first.
Result<Response> get_pending_keywords_flush_status(ServerState& state, const Request& request);
/// POST "/pending-keywords/clear" {"catalog": text or null}.
Result<Response> post_pending_keywords_clear(ServerState& state, const Request& request);

} // namespace server

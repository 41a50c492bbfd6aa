// Which stored photo each photo a partner describes is: a bounded search by ids, paths and file
// names, graded, the best row answered with its level and proof.
//
// POST /v1/photos/match {"candidates":[MatchCandidate]} -> 200 {"matches":[{"analyzedAt",
//      "catalog","level","photoId","proof","ref","renderSigs","rev"} | {"level":null,"ref"}]}
//      | 400 "too_many_candidates" {"max":100}
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/havrel_link/match.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Most candidates one request may carry.
inline constexpr std::size_t MAX_CANDIDATES = 100;
/// Most rows one search reads.
inline constexpr std::size_t MAX_MATCH_ROWS = 50;

/// One bounded search statement with its bound values.
struct MatchSearch {
    std::string sql;
    std::vector<db::Param> params;
};

/// The searches of one candidate, in the order their rows are graded: by its ids and paths, then
/// by the file names its path may end in (matched literally); each reads at most
/// `MAX_MATCH_ROWS` rows. None for a candidate without ids, paths or names. Never fails.
std::vector<MatchSearch> match_searches(const havrel_link::MatchCandidate& candidate);

/// One match object per candidate, in order, read on `conn` (a read connection) against this
/// installation's id `install_id`. A candidate without ids, paths or file names is not searched;
/// a failing search counts as no match. Never fails.
std::vector<nlohmann::json> match_candidates(db::Connection& conn, std::string_view install_id,
                                             const std::vector<havrel_link::MatchCandidate>& candidates);

/// Called once for every search statement run. For tests.
inline std::function<void()> on_match_search_for_tests;

Result<Response> v1_match_photos(ServerState& state, const Request& request);

} // namespace server

// GET /share/card-facts?ids=A,B&sci=X|Y -> {"facts": {lr_id: {"factors": {"country", "first",
//   "iucn", "library", "quality", "size"}, "missing": [...], "parts": {...}, "points": n,
//   "why": [...]}}}
// GET /share/first-seen?species=X|Y&<scope> -> {"firstSeen": {species key: capture time}}
#include "desktop/share/share_card_routes.hpp"

#include "core/common/text.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/share/card_facts.hpp"
#include "desktop/share/first_seen.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json.hpp>

#include <map>

namespace server {
namespace {

/// The pieces of the parameter `key` split at `separator`, each trimmed, empty ones kept; an
/// absent parameter gives none.
std::vector<std::string> pieces(const std::map<std::string, std::string>& params, const char* key,
                                std::string_view separator) {
    // Empty pieces must survive because ids and species keys are paired by position. With ids
    // "A,,C" and keys "X|Y|Z", C sits at index 2 and meets Z; dropping the gap would pair it with
    // Y.
    std::vector<std::string> out;
    auto found = params.find(key);
    if (found == params.end()) return out;
    // The pieces are views into the parameter's text, so each is copied into a string of its own.
    for (std::string_view piece : common::split_trimmed(found->second, separator, true))
        out.emplace_back(piece);
    return out;
}

} // namespace

Result<Response> handle_share_card_facts(ServerState& state, const Request& request) {
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    const std::map<std::string, std::string>& params = *query;
    const std::vector<std::string> ids = pieces(params, "ids", ",");
    const std::vector<std::string> keys = pieces(params, "sci", "|");
    // Read once and used both in the cache key and in the computation, so an answer is never filed
    // under a floor other than the one it was computed with.
    const float floor = home_cache::detector_threshold(state);
    // The callback captures this handler's locals by reference, so it has to run before the
    // handler returns.
    return home_cache::cached_read_json(
        state, "/share/card-facts", home_cache::key_params(params), home_cache::float_text(floor),
        [&](db::Connection& conn) { return card_facts_value(conn, ids, keys, floor); });
}

Result<Response> handle_share_first_seen(ServerState& state, const Request& request) {
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    const std::map<std::string, std::string>& params = *query;
    // The scope is parsed whole, period included; `first_seen_value` drops the period itself. The
    // key still covers it, so queries differing only in period are cached apart.
    const CardScope scope = CardScope::from_params(params);
    const float floor = home_cache::detector_threshold(state);
    return home_cache::cached_read_json(
        state, "/share/first-seen", home_cache::key_params(params), home_cache::float_text(floor),
        [&](db::Connection& conn) { return first_seen_value(conn, scope, floor); });
}

} // namespace server

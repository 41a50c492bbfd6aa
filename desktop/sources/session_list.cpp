// The sessions route over the dashboard cache frame.
#include "desktop/sources/session_list.hpp"

#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/stats/session_rows.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace server {

// Answers the sessions list by giving the dashboard cache a key and a function that builds the
// JSON from the database. The query is checked before any of that, so a bad request never reaches
// the cache.
Result<Response> handle_sessions(ServerState& state, const Request& request) {
    QueryFields query = QueryFields::parse(request.query);
    std::optional<std::string> catalog = query.text("catalog");
    if (auto read = query.finish(); !read) return read.error().response();
    // Makes `?catalog=` share the key of a request without the parameter.
    if (catalog && catalog->empty()) catalog.reset();

    // Read once, so the cache key and the rows use the same threshold.
    const float threshold = home_cache::detector_threshold(state);
    home_cache::KeyParams key;
    if (catalog) key.emplace_back("catalog", *catalog);
    return home_cache::cached_read_json(
        state, "/sessions", std::move(key), home_cache::float_text(threshold),
        [&](db::Connection& conn) -> Result<nlohmann::json> {
            return nlohmann::json{{"sessions", session_rows(conn, catalog, threshold)}};
        });
}

} // namespace server

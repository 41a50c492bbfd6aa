// GET /filter/options?<card-scope keys> -> {"cameras", "catalogs", "colors", "countries",
//   "dateMax", "dateMin", "focals", "focus", "formats", "iucn", "lenses", "places", "ratings"}:
// the values each filter of the page's filter bar can take among the photos of the scope.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "desktop/server/request.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// The focal-length text of the menu: a whole number as an integer ("200"), any other value
/// rounded half away from zero to one decimal, shortest form ("4.4").
std::string focal_text(double mm);

/// One statement of the filter bar: the key of its list ("dates" for the two dates), its text
/// and its binds in the order of the "?" marks.
struct OptionStatement {
    const char* key;
    std::string sql;
    std::vector<db::Param> binds;
};

/// The twelve statements of `scope` with the floor `min_conf`, in the order the lists are read.
/// Never fails.
std::vector<OptionStatement> filter_option_statements(const CardScope& scope, float min_conf);

/// The thirteen lists of the filter bar under `scope` (its own filter included), detections
/// counted from the floor `min_conf`. Never fails: a statement that cannot run leaves its list
/// empty (both dates null), an unreadable row is skipped.
nlohmann::json filter_options_value(db::Connection& conn, const CardScope& scope, float min_conf);

/// The route: holds the removal gate and a read permit shared, then a main read-pool
/// connection. 400 for a query string that cannot be read, 500 {"error": text} when the work
/// throws, 503 without the application state.
Result<Response> handle_filter_options(ServerState& state, const Request& request);

} // namespace server

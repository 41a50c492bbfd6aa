// What the dashboard view routes of the statistics area share: the user's groups and the
// home-index path asked before the SQL path.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/common/result.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/home/home_index/home_index_agg.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace server {

/// The user's groups from "groups" when it is JSON (nested within the outside limit); none when
/// it is absent or not.
std::optional<collections::GearGroupMap>
groups_param(const std::map<std::string, std::string>& params);

/// What a scoped dashboard view reads from every query: the scope and the user's groups (the
/// empty map when "groups" is absent or not JSON).
struct ScopedAsk {
    CardScope scope;
    collections::GearGroupMap groups;
};

/// The scope and groups of a view's query parameters. Never fails.
ScopedAsk scoped_ask(const std::map<std::string, std::string>& params);

/// The display text of a failed statement: the database's own message, or a plain sentence when
/// it gave none.
std::string db_error_text(const Error& error);

/// The index path's body when the index is on and answers, else the SQL path's result.
template <class IndexPath, class SqlPath>
Result<nlohmann::json> index_or_sql(AppState& app, db::Connection& conn, IndexPath index,
                                    SqlPath sql) {
    if (app.home_slot && !home_index::index_paths_off()) {
        const home_index::IndexAsk ask{*app.home_slot, conn, *app.db.data_gen};
        if (auto value = index(ask)) return std::move(*value);
    }
    return sql();
}

} // namespace server

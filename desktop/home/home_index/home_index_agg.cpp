// The index paths as the views ask them: the current index or facts through `IxHandle`, then
// the aggregation over it.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/collections/gear_group_map.hpp"
#include "desktop/home/home_index/scope.hpp"
#include "desktop/home/home_index/slot.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace server::home_index {
namespace {

// Answers each dashboard view from the slot: a function takes an `IndexAsk`, fetches the shared
// index or the statistics facts through `IxHandle`, and passes them to the overload of the same
// name that aggregates. A null pointer from the slot becomes an empty optional, which sends the
// caller to its SQL path. Nothing is kept between calls. The local shared pointer holds the index
// or facts alive until the aggregation returns, even if the slot lets go of them meanwhile.
home_index::IxHandle handle_of(const IndexAsk& ask) {
    return {ask.slot, ask.datagen};
}

// The connection goes along because the slot may have to build the index first. Null means there
// is no index to use, so callers must test the result before dereferencing it.
std::shared_ptr<const home_index::HomeIndex> index_of(const IndexAsk& ask) {
    return home_index::IxHandle::get(handle_of(ask), ask.conn);
}

} // namespace

// Uses the same test as `IxHandle`, so both agree on which value of the variable counts as off.
bool index_paths_off() {
    return home_index::home_index_switched_off(std::getenv("WRENLO_HOME_INDEX"));
}

// The overload over facts returns a plain JSON value, so once facts exist there is always a body.
// The index views below can still decline after this point.
std::optional<nlohmann::json> stats_value(const IndexAsk& ask, float floor) {
    auto facts = home_index::IxHandle::stats(handle_of(ask), ask.conn);
    if (!facts) return std::nullopt;
    return stats_value(*facts, floor);
}

// Works from the same facts as `stats_value`; the catalog is applied only during the aggregation,
// so no facts are requested per catalog.
std::optional<nlohmann::json> catalog_stats_value(const IndexAsk& ask, std::string_view catalog,
                                                  float floor) {
    auto facts = home_index::IxHandle::stats(handle_of(ask), ask.conn);
    if (!facts) return std::nullopt;
    return catalog_stats_value(*facts, catalog, floor);
}

// Nothing comes back in two cases: there is no index, or the aggregation cannot evaluate the
// scope. The caller sees the same empty optional for both.
std::optional<nlohmann::json> species_cards_value(const IndexAsk& ask, const CardScope& scope,
                                                  float floor,
                                                  const collections::GearGroupMap& groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return species_cards_value(*index, scope, floor, groups);
}

std::optional<nlohmann::json> timeline_value(const IndexAsk& ask, const CardScope& scope,
                                             float floor,
                                             const std::optional<collections::GearGroupMap>& groups,
                                             bool hours) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    // The time comes from the database's clock rather than this process's, and is read only once
    // an index is at hand. This uses the connection even when the index was already built.
    return timeline_value(*index, scope, floor, groups, hours, home_index::now_ms(ask.conn));
}

std::optional<nlohmann::json> gear_rows_value(const IndexAsk& ask, const CardScope& scope,
                                              bool camera, float floor,
                                              const collections::GearGroupMap& groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return gear_rows_value(*index, scope, camera, floor, groups);
}

// Must be asked with the same arguments as `gear_rows_value`, since the two bodies have to agree
// for one request; change how they are called together.
std::optional<nlohmann::json> gear_cells_value(const IndexAsk& ask, const CardScope& scope,
                                               bool camera, float floor,
                                               const collections::GearGroupMap& groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return gear_cells_value(*index, scope, camera, floor, groups);
}

std::optional<nlohmann::json> gear_summary_value(const IndexAsk& ask, const CardScope& scope,
                                                 bool camera, float floor,
                                                 const collections::GearGroupMap& groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return gear_summary_value(*index, scope, camera, floor, groups);
}

// An absent `groups` is handed on as absent, not replaced by an empty map, so the aggregation can
// tell the two apart.
std::optional<nlohmann::json> places_value(const IndexAsk& ask, const CardScope& scope, float floor,
                                           const std::optional<collections::GearGroupMap>& groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return places_value(*index, scope, floor, groups);
}

// `total_groups` keeps its three states on the way through: absent, an empty set, or a set of
// names.
std::optional<nlohmann::json>
families_summary_value(const IndexAsk& ask, const CardScope& scope, float floor,
                       const collections::GearGroupMap& groups,
                       const std::optional<std::set<std::string>>& total_groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return families_summary_value(*index, scope, floor, groups, total_groups);
}

// The JSON body owns its data, so it stays valid after `index` is released at the end of the call.
std::optional<nlohmann::json> iucn_summary_value(const IndexAsk& ask, const CardScope& scope,
                                                 float floor,
                                                 const collections::GearGroupMap& groups) {
    auto index = index_of(ask);
    if (!index) return std::nullopt;
    return iucn_summary_value(*index, scope, floor, groups);
}

} // namespace server::home_index

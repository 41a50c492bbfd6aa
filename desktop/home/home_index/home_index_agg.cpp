// Index paths that decline without touching the slot: no aggregation over the index is built
// yet, so every view answers from SQL.
#include "desktop/home/home_index/home_index_agg.hpp"

#include "core/collections/gear_group_map.hpp"
#include "desktop/browse/card_scope.hpp"
#include "desktop/home/home_index/slot.hpp"

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace server::home_index_agg {

bool index_paths_off() {
    return home_index::home_index_switched_off(std::getenv("WRENLO_HOME_INDEX"));
}

std::optional<nlohmann::json> stats_value(const IndexAsk&, float) {
    return std::nullopt;
}

std::optional<nlohmann::json> catalog_stats_value(const IndexAsk&, std::string_view, float) {
    return std::nullopt;
}

std::optional<nlohmann::json> species_cards_value(const IndexAsk&, const CardScope&, float,
                                                  const collections::GearGroupMap&) {
    return std::nullopt;
}

std::optional<nlohmann::json> timeline_value(const IndexAsk&, const CardScope&, float,
                                             const std::optional<collections::GearGroupMap>&,
                                             bool) {
    return std::nullopt;
}

std::optional<nlohmann::json> gear_rows_value(const IndexAsk&, const CardScope&, bool, float,
                                              const collections::GearGroupMap&) {
    return std::nullopt;
}

std::optional<nlohmann::json> gear_cells_value(const IndexAsk&, const CardScope&, bool, float,
                                               const collections::GearGroupMap&) {
    return std::nullopt;
}

std::optional<nlohmann::json> gear_summary_value(const IndexAsk&, const CardScope&, bool, float,
                                                 const collections::GearGroupMap&) {
    return std::nullopt;
}

std::optional<nlohmann::json> places_value(const IndexAsk&, const CardScope&, float,
                                           const std::optional<collections::GearGroupMap>&) {
    return std::nullopt;
}

std::optional<nlohmann::json> families_summary_value(const IndexAsk&, const CardScope&, float,
                                                     const collections::GearGroupMap&,
                                                     const std::optional<std::set<std::string>>&) {
    return std::nullopt;
}

std::optional<nlohmann::json> iucn_summary_value(const IndexAsk&, const CardScope&, float,
                                                 const collections::GearGroupMap&) {
    return std::nullopt;
}

} // namespace server::home_index_agg

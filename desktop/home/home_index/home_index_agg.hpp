// The index paths of the dashboard views: each answers its view from the home index or the
// statistics facts of the slot, or declines so that the view's SQL path answers.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
class DataGen;
} // namespace db
namespace collections {
struct GearGroupMap;
} // namespace collections
namespace server {
struct CardScope;
} // namespace server
namespace server::home_index {
class HomeIndexSlot;
struct HomeIndex;
struct StatsFacts;
} // namespace server::home_index

namespace server::home_index {

/// What an index path may use: the slot, the computation's read connection (for a build) and
/// the data generation.
struct IndexAsk {
    home_index::HomeIndexSlot& slot;
    db::Connection& conn;
    const db::DataGen& datagen;
};

/// Whether the index paths are switched off (`WRENLO_HOME_INDEX` exactly "0"), read at each
/// call.
bool index_paths_off();

/// Each gives the view's body, or nothing when the index cannot answer (the SQL path then
/// does). Never fails.
std::optional<nlohmann::json> stats_value(const IndexAsk& ask, float floor);
std::optional<nlohmann::json> catalog_stats_value(const IndexAsk& ask, std::string_view catalog,
                                                  float floor);
std::optional<nlohmann::json> species_cards_value(const IndexAsk& ask, const CardScope& scope,
                                                  float floor,
                                                  const collections::GearGroupMap& groups);
std::optional<nlohmann::json> timeline_value(const IndexAsk& ask, const CardScope& scope,
                                             float floor,
                                             const std::optional<collections::GearGroupMap>& groups,
                                             bool hours);
std::optional<nlohmann::json> gear_rows_value(const IndexAsk& ask, const CardScope& scope,
                                              bool camera, float floor,
                                              const collections::GearGroupMap& groups);
std::optional<nlohmann::json> gear_cells_value(const IndexAsk& ask, const CardScope& scope,
                                               bool camera, float floor,
                                               const collections::GearGroupMap& groups);
std::optional<nlohmann::json> gear_summary_value(const IndexAsk& ask, const CardScope& scope,
                                                 bool camera, float floor,
                                                 const collections::GearGroupMap& groups);
/// The cells body {"cells", "gears", "groups"} of a gear rows body: per gear index and month
/// (the first seven characters of the day) [gear index, month, distinct photos, [[group index,
/// distinct photos]...]], by gear index then month, pairs by group index; "gears" and "groups"
/// copied (null when absent). Never fails: rows of another shape are skipped, a body without
/// "rows" gives no cells.
nlohmann::json gear_cells_from_rows(const nlohmann::json& rows_body);
std::optional<nlohmann::json> places_value(const IndexAsk& ask, const CardScope& scope, float floor,
                                           const std::optional<collections::GearGroupMap>& groups);
std::optional<nlohmann::json>
families_summary_value(const IndexAsk& ask, const CardScope& scope, float floor,
                       const collections::GearGroupMap& groups,
                       const std::optional<std::set<std::string>>& total_groups);
std::optional<nlohmann::json> iucn_summary_value(const IndexAsk& ask, const CardScope& scope,
                                                 float floor,
                                                 const collections::GearGroupMap& groups);

/// The aggregations themselves, over one index or one facts table. Each view over the index
/// gives nothing exactly when the index cannot evaluate the scope.
nlohmann::json stats_parts(const home_index::StatsFacts& facts,
                           std::optional<std::string_view> catalog, float floor);
/// `stats_parts` without a catalog, memoised on the facts per floor.
nlohmann::json stats_value(const home_index::StatsFacts& facts, float floor);
/// `stats_parts` of the catalog with "catalog" added.
nlohmann::json catalog_stats_value(const home_index::StatsFacts& facts, std::string_view catalog,
                                   float floor);
/// `now` is the database's clock in epoch milliseconds (`home_index::now_ms`).
std::optional<nlohmann::json> timeline_value(const home_index::HomeIndex& index,
                                             const CardScope& scope, float floor,
                                             const std::optional<collections::GearGroupMap>& groups,
                                             bool hours, std::int64_t now);
std::optional<nlohmann::json> gear_rows_value(const home_index::HomeIndex& index,
                                              const CardScope& scope, bool camera, float floor,
                                              const collections::GearGroupMap& groups);
/// Equal to `gear_cells_from_rows` of `gear_rows_value` for the same request.
std::optional<nlohmann::json> gear_cells_value(const home_index::HomeIndex& index,
                                               const CardScope& scope, bool camera, float floor,
                                               const collections::GearGroupMap& groups);
std::optional<nlohmann::json> gear_summary_value(const home_index::HomeIndex& index,
                                                 const CardScope& scope, bool camera, float floor,
                                                 const collections::GearGroupMap& groups);
/// A photo offered as a card's cover: its row, its best detection's cover score and box.
struct CoverCandidate {
    std::size_t photo = 0;
    float score = 0;
    std::array<float, 4> box{};
};
/// Whether `a` comes before `b` among covers: higher score, equal scores by lr_id; an unknown
/// score comes before nothing.
bool cover_before(const home_index::HomeIndex& index, const CoverCandidate& a,
                  const CoverCandidate& b);
/// Inserts `candidate` into the best-first list of at most 3 covers.
void push_cover(const home_index::HomeIndex& index, std::vector<CoverCandidate>& covers,
                const CoverCandidate& candidate);
/// The species cards body; cards by their key text (species, then "#" and the breed), their
/// groups by class then animal class (none first), catalogs and breeds in byte order.
std::optional<nlohmann::json> species_cards_value(const home_index::HomeIndex& index,
                                                  const CardScope& scope, float floor,
                                                  const collections::GearGroupMap& groups);
/// The place keys photo row `photo` counts for: its place key, country, place label and
/// qualified label, each once, `NO_STR` left out.
void place_rows_of(const home_index::HomeIndex& index, std::size_t photo,
                   std::vector<std::uint32_t>& out);
std::optional<nlohmann::json> places_value(const home_index::HomeIndex& index,
                                           const CardScope& scope, float floor,
                                           const std::optional<collections::GearGroupMap>& groups);
std::optional<nlohmann::json>
families_summary_value(const home_index::HomeIndex& index, const CardScope& scope, float floor,
                       const collections::GearGroupMap& groups,
                       const std::optional<std::set<std::string>>& total_groups);
std::optional<nlohmann::json> iucn_summary_value(const home_index::HomeIndex& index,
                                                 const CardScope& scope, float floor,
                                                 const collections::GearGroupMap& groups);

} // namespace server::home_index

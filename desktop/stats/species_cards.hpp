// The species cards of a dashboard scope from the database: one card per species (and per dog
// breed when breeds are told apart) with its counts, covers, classes, catalogs and breeds, and
// the header totals of the view.
#pragma once

#include "core/collections/gear_group_map.hpp"
#include "core/common/result.hpp"
#include "desktop/store_views/bound_sql.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

/// Drops the computation's temporary table (temp.species_cards_r, private to its connection)
/// when it goes out of scope; a failing drop is ignored.
class TempDrop {
public:
    explicit TempDrop(db::Connection& conn) : conn_(conn) {}
    TempDrop(const TempDrop&) = delete;
    TempDrop& operator=(const TempDrop&) = delete;
    ~TempDrop();

private:
    db::Connection& conn_;
};

/// The statement that fills the temporary table (binds: `scope.full_binds(min_conf)`).
std::string species_cards_table_sql(const CardScope& scope);

/// The statements `species_cards_value` runs for a scope without a group filter, in order
/// (table, cards, covers, groups, catalogs, photos, places, validated photos, drop). For
/// measuring the view against them.
std::vector<BoundSql> species_cards_statements(const CardScope& scope, float min_conf);

/// {"cards": [...], "count", "familiesDistinct", "photosDistinct", "placesDistinct",
/// "rankLevelCount", "validatedPhotos"} of `scope` on `conn` (held alone for the call). With
/// `scope.breed_cards` dog detections with a breed other than wolf get a card of their own.
/// With `scope.fams` only species of those groups keep a card and "photos" counts the photos of
/// those groups. Fails with the database's error text when a statement cannot be prepared or
/// run; rows that do not read as expected are skipped. The temporary table is gone afterwards
/// whatever the outcome.
Result<nlohmann::json> species_cards_value(db::Connection& conn, const CardScope& scope,
                                           float min_conf, const collections::GearGroupMap& groups);

/// Called, when set, right after the temporary table was made: lets a test break a later step.
inline std::function<void(db::Connection&)> species_cards_after_table_for_tests;

} // namespace server

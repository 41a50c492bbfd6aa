// The conservation summary: one grouped statement without a group filter, else one row per
// detection grouped in memory by the user's groups.
#include "desktop/stats/iucn_summary.hpp"

#include "core/collections/section_vote.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/stats/core_counts.hpp"
#include "desktop/stats/view_frame.hpp"
#include "desktop/store_views/section_sets.hpp"
#include "desktop/store_views/species_key_sql.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

namespace server {
namespace {

/// One category's sets on the group-filter path.
struct Level {
    // Sets make repeated rows harmless: a photo with three detections of one species adds one
    // photo and one species. A confirmed detection goes into both pairs, so the confirmed sets are
    // subsets of the other two.
    std::set<std::string> species;
    std::set<std::int64_t> photos;
    std::set<std::string> species_confirmed;
    std::set<std::int64_t> photos_confirmed;
};

/// Threatened, identified, kept, at or above the floor and in scope, over d (and i).
std::string iucn_filter(const CardScope& scope) {
    // The score floor equals the lowest branch of `iucn_code_sql`, so a row that passes has a
    // category, and a NULL score fails the comparison. The COALESCE keeps detections without a
    // state, because NULL <> 'rejected' is NULL and would drop them. `full_clause()` is appended
    // with nothing between, so it has to bring its own AND.
    return fmt::format("d.iucn_rarity_score >= {} AND {} AND {} AND COALESCE(d.state, '') <> "
                       "'rejected'{}",
                       IUCN_VU_MIN, IDENTIFIED_CLAUSE, CONFIDENCE_CLAUSE, scope.full_clause());
}

/// Photos are joined only when a filter reads them.
bool iucn_reads_photos(const CardScope& scope) {
    // This has to agree with what `full_clause()` can mention: a condition on `i` without the join
    // would make the statement fail.
    return !scope.clause().empty() || !scope.text_places.empty();
}

// Both paths build their levels here, so the answer has one shape whichever path ran.
nlohmann::json level_json(std::string code, std::size_t species, std::size_t photos,
                          std::size_t species_ok, std::size_t photos_ok) {
    return {{"code", std::move(code)},
            {"photos", photos},
            {"photosConfirmed", photos_ok},
            {"species", species},
            {"speciesConfirmed", species_ok}};
}

Result<nlohmann::json> grouped_levels(db::Connection& conn, const CardScope& scope,
                                      float min_conf) {
    auto rows = conn.execute(iucn_summary_sql(scope), scope.full_binds(min_conf));
    if (!rows) return std::unexpected(Error{Errc::database, db_error_text(rows.error())});
    nlohmann::json levels = nlohmann::json::array();
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto code = rows->get_text(r, 0);
        auto species = rows->get_int64(r, 1);
        auto photos = rows->get_int64(r, 2);
        auto species_ok = rows->get_int64(r, 3);
        auto photos_ok = rows->get_int64(r, 4);
        // A category with an unreadable column is left out and the others are still returned.
        if (!code || !species || !photos || !species_ok || !photos_ok) continue;
        // Clamps before the cast, since a negative count would turn into a huge unsigned number.
        auto count = [](std::int64_t n) {
            return static_cast<std::size_t>(std::max<std::int64_t>(n, 0));
        };
        levels.push_back(level_json(std::move(*code), count(*species), count(*photos),
                                    count(*species_ok), count(*photos_ok)));
    }
    return nlohmann::json{{"levels", std::move(levels)}};
}

Result<nlohmann::json> per_detection_levels(db::Connection& conn, const CardScope& scope,
                                            float min_conf,
                                            const collections::GearGroupMap& groups) {
    // The group of a detection is worked out in C++, so this returns one row per detection instead
    // of grouped counts. The loop below reads the outer columns by position, from code at 0 to ok
    // at 6, so both must change together.
    const std::string sql = fmt::format(
        "SELECT code, iid, sci, acls, tcls, tfam, ok FROM (SELECT {} AS code, d.image_id AS iid, "
        "{} AS sci, coalesce(d.animal_class, '') AS acls, {} AS top_j_, {} AS vt_j_, {} AS tcls, "
        "{} AS tfam, d.state IN ('validated','overridden') AS ok FROM detections d JOIN images i "
        "ON i.id = d.image_id WHERE {})",
        iucn_code_sql("d"), species_key_sql("d"), top_j_sql(), vt_j_sql(), tcls_from_lists_sql(),
        tfam_from_lists_sql(), iucn_filter(scope));
    auto rows = conn.execute(sql, scope.full_binds(min_conf));
    if (!rows) return std::unexpected(Error{Errc::database, db_error_text(rows.error())});
    const collections::SectionMap sections = scope_section_map(conn, scope, min_conf, groups);

    std::map<std::string, Level> levels;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto code = rows->get_text(r, 0);
        auto iid = rows->get_int64(r, 1);
        auto acls = rows->get_text(r, 3);
        auto cls = rows->get_text(r, 4);
        auto fam = rows->get_text(r, 5);
        if (!code || !iid || !acls || !cls || !fam) break;
        // The species is read after the check because it may be NULL: such a detection still
        // counts its photo but adds no species.
        const auto sci = rows->get_text(r, 2);
        const std::string group = collections::section_of(
            sections, sci ? std::optional<std::string_view>(*sci) : std::nullopt, groups, *cls,
            *fam, *acls);
        // Tested before `levels[*code]`, which creates the entry: a category with no detection in
        // the selected groups gets no level at all.
        if (std::find(scope.fams.begin(), scope.fams.end(), group) == scope.fams.end()) continue;
        Level& level = levels[*code];
        // A NULL state makes the IN test NULL, which counts as unconfirmed, just as FILTER (WHERE
        // ok) treats it in the grouped statement.
        const bool confirmed = rows->get_bool(r, 6).value_or(false);
        if (sci) level.species.insert(*sci);
        level.photos.insert(*iid);
        if (!confirmed) continue;
        if (sci) level.species_confirmed.insert(*sci);
        level.photos_confirmed.insert(*iid);
    }
    // The map iterates by code, which gives the same order as the ORDER BY of the grouped
    // statement: CR, EN, VU.
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [code, level] : levels)
        out.push_back(level_json(code, level.species.size(), level.photos.size(),
                                 level.species_confirmed.size(), level.photos_confirmed.size()));
    return nlohmann::json{{"levels", std::move(out)}};
}

} // namespace

std::string iucn_code_sql(db::SqlText alias) {
    // The branches run from the highest score down because CASE takes the first match. A score of
    // 0.7 misses 0.8499, reaches 0.6499 and gives 'EN'; 0.3 reaches none and gives NULL.
    return fmt::format("\nCASE WHEN {0}.iucn_rarity_score >= {1} THEN 'CR' WHEN "
                       "{0}.iucn_rarity_score >= {2} THEN 'EN' WHEN {0}.iucn_rarity_score >= {3} "
                       "THEN 'VU' END",
                       alias.view(), IUCN_CR_MIN, IUCN_EN_MIN, IUCN_VU_MIN);
}

std::string iucn_summary_sql(const CardScope& scope) {
    // DISTINCT counts skip a NULL species, so a row without one still adds to photos. The inner
    // SELECT works out code, species and the ok flag once per detection, and the outer one only
    // groups them.
    return fmt::format(
        "SELECT code, count(DISTINCT sci) AS species, count(DISTINCT iid) AS photos, "
        "count(DISTINCT sci) FILTER (WHERE ok) AS species_ok, count(DISTINCT iid) FILTER (WHERE "
        "ok) AS photos_ok FROM (SELECT {} AS code, {} AS sci, d.image_id AS iid, d.state IN "
        "('validated','overridden') AS ok FROM detections d{} WHERE {}) GROUP BY code ORDER BY "
        "code",
        iucn_code_sql("d"), species_key_sql("d"),
        iucn_reads_photos(scope) ? " JOIN images i ON i.id = d.image_id" : "", iucn_filter(scope));
}

Result<nlohmann::json> iucn_summary_value(db::Connection& conn, const CardScope& scope,
                                          float min_conf, const collections::GearGroupMap& groups) {
    // Without a group filter the database can do all the counting. With one, the rows have to come
    // back, since the group depends on the section map and the user's groups.
    if (scope.fams.empty()) return grouped_levels(conn, scope, min_conf);
    return per_detection_levels(conn, scope, min_conf, groups);
}

} // namespace server
